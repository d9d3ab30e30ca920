// The temporary file is created with O_EXCL under a random name, so another
// user's file or link placed beside the target is never followed or written.
#include "wallet_core/secrets/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace wallet {
namespace {

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// Removes the temporary file unless it became the target.
struct TempFile {
  std::string path;
  int fd = -1;
  bool renamed = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!renamed) ::unlink(path.c_str());
  }
};

void write_all(int fd, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, what);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  const std::string what = "write " + path.string();

  // mkostemp: O_EXCL, mode 0600 from the start, whatever the umask.
  std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw_errno(errno, "create a temporary file in " + dir.string());
  TempFile temp{tmpl, fd};

  write_all(temp.fd, bytes, what);
  if (::fsync(temp.fd) != 0) throw_errno(errno, what);
  const int closing = temp.fd;
  temp.fd = -1;
  // close can report a deferred write error (NFS): the data may not be there.
  if (::close(closing) != 0) throw_errno(errno, what);
  if (::rename(temp.path.c_str(), path.c_str()) != 0) throw_errno(errno, "replace " + path.string());
  temp.renamed = true;

  // Some file systems cannot flush a folder; the new file is in place
  // either way, so that is not a failure.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace wallet
