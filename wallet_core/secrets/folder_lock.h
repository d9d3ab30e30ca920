// One program at a time on a wallet's folder: two windows on one wallet
// would each save their own view of the labels and the record of payments
// over the other's. The lock is an flock on a file in the folder, which the
// kernel drops when its holder ends however it ends (a crash or kill -9
// leaves nothing stale behind). Move-only; any thread, one at a time.
#pragma once

#include <filesystem>
#include <utility>

namespace wallet {

class FolderLock {
 public:
  // The lock file's name inside the folder.
  static constexpr char FILE_NAME[] = "wallet.lock";

  // Tries to take the lock on dir, made private first as the wallet file's
  // folder is (make_private_dir); held() says whether it was had. A held
  // lock lasts until the object goes. Someone else holds it when another
  // program has it, or another FolderLock of this one. Throws
  // std::system_error when the folder or the lock file cannot be made or
  // opened, or locking fails for another reason.
  static FolderLock take(const std::filesystem::path& dir);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // True when this object holds the lock; false when someone else did.
  bool held() const { return fd_ >= 0; }
  // The folder it was taken on.
  const std::filesystem::path& dir() const { return dir_; }

 private:
  FolderLock(int fd, std::filesystem::path dir) : fd_(fd), dir_(std::move(dir)) {}
  int fd_ = -1;
  std::filesystem::path dir_;
};

}  // namespace wallet
