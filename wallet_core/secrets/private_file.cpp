// O_NOFOLLOW and O_NONBLOCK keep a link or a FIFO planted in the folder from
// redirecting or hanging a read; fstat on the open descriptor judges the very
// file that is read.
#include "wallet_core/secrets/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "wallet_core/secrets/atomic_file.h"

namespace wallet {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void make_private_dir(const fs::path& dir) {
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path());
  if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) throw_errno("create " + dir.string());
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) throw_errno("stat " + dir.string());
  if (!S_ISDIR(st.st_mode)) throw std::system_error(ENOTDIR, std::generic_category(), "create " + dir.string());
  // Only the group and other bits go: an owner who made the folder read-only
  // keeps that choice.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) (void)::chmod(dir.c_str(), st.st_mode & S_IRWXU);
}

std::optional<std::string> read_private_file(const fs::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // ENOTDIR: something that is not a folder stands where the folder would
    // be, so there is no file either.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    if (errno == ELOOP) throw FileRefused(FileRefused::Why::not_a_file, path);
    throw_errno("open " + path.string());
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_errno("stat " + path.string());
  if (!S_ISREG(st.st_mode)) throw FileRefused(FileRefused::Why::not_a_file, path);
  if (st.st_size > static_cast<off_t>(max_bytes)) throw FileRefused(FileRefused::Why::too_big, path);

  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("read " + path.string());
    }
    if (n == 0) break;
    // The file may grow while it is read: the bound holds all the same.
    if (static_cast<std::size_t>(n) > max_bytes - text.size()) throw FileRefused(FileRefused::Why::too_big, path);
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

std::filesystem::path set_aside(const std::filesystem::path& path, std::error_code& ec) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::filesystem::path base = path;
  base += ".ilegible-" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  // Two set aside in the same second must both be kept.
  for (int n = 1; n <= SET_ASIDE_NAMES; ++n) {
    std::filesystem::path aside = base;
    if (n > 1) aside += "-" + std::to_string(n);
    try {
      rename_new(path, aside);
      ec.clear();
      return aside;
    } catch (const std::system_error& e) {
      ec = e.code();
      if (ec != std::errc::file_exists) return aside;
    }
  }
  return base;
}

}  // namespace wallet
