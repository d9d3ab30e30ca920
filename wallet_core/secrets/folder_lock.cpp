// flock rather than a file that exists while the program runs: a lock file
// outlives a crash and would lock the user out; an flock dies with its
// holder. It belongs to the open file description, so a second FolderLock
// in the same process is refused just like another program.
#include "wallet_core/secrets/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "wallet_core/secrets/private_file.h"

namespace wallet {
namespace {

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

}  // namespace

FolderLock FolderLock::take(const std::filesystem::path& dir) {
  make_private_dir(dir);
  const std::filesystem::path path = dir / FILE_NAME;
  // Never through a link, never blocking on a FIFO: only a regular file of
  // ours is locked.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) throw_errno(errno, "open " + path.string());
  FolderLock lock(fd, dir);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_errno(errno, "stat " + path.string());
  if (!S_ISREG(st.st_mode)) throw_errno(EINVAL, "lock " + path.string());
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw_errno(errno, "lock " + path.string());
    ::close(std::exchange(lock.fd_, -1));
    break;
  }
  return lock;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), dir_(std::move(other.dir_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    dir_ = std::move(other.dir_);
  }
  return *this;
}

FolderLock::~FolderLock() {
  // Closing the only descriptor of the open file drops the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace wallet
