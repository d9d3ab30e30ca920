// The temporary file is created with O_EXCL under a random name, so another
// user's file or link placed beside the target is never followed or written.
#include "wallet_core/secrets/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace wallet {
namespace {

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// The temporaries' names: mkostemp replaces the six X's with letters and
// digits.
constexpr std::string_view kTempSuffix = ".XXXXXX";
std::string temp_prefix(const std::filesystem::path& target) { return "." + target.filename().string(); }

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

// rename(2) without replacing: renameat2's RENAME_NOREPLACE, or, where the
// file system lacks it, a hard link (which never replaces either) and the
// old name's removal. 0 or an errno.
int rename_noreplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (::link(from, to) != 0) return errno;
  ::unlink(from);
  return 0;
}

// The whole of write_file_atomic and write_file_new: a temporary file,
// written and flushed, then put in place by `place` (0 or an errno).
template <class Place>
void write_through_temp(const std::filesystem::path& path, std::string_view bytes, Place place) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  const std::string what = "write " + path.string();

  // mkostemp: O_EXCL, mode 0600 from the start, whatever the umask.
  std::string tmpl = (dir / (temp_prefix(path) + std::string(kTempSuffix))).string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw_errno(errno, "create a temporary file in " + dir.string());
  TempFile temp{tmpl, fd};

  write_all(temp.fd, bytes, what);
  if (::fsync(temp.fd) != 0) throw_errno(errno, what);
  const int closing = temp.fd;
  temp.fd = -1;
  // close can report a deferred write error (NFS): the data may not be there.
  if (::close(closing) != 0) throw_errno(errno, what);
  if (const int err = place(temp.path.c_str(), path.c_str()); err != 0) throw_errno(err, "replace " + path.string());
  temp.renamed = true;

  // Some file systems cannot flush a folder; the new file is in place
  // either way, so that is not a failure.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  write_through_temp(path, bytes, [](const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : errno; });
}

void write_file_new(const std::filesystem::path& path, std::string_view bytes) {
  write_through_temp(path, bytes, rename_noreplace);
}

void rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const int err = rename_noreplace(from.c_str(), to.c_str()); err != 0)
    throw_errno(err, "rename " + from.string() + " to " + to.string());
}

std::size_t remove_stale_temporaries(const std::vector<std::filesystem::path>& targets) {
  const auto temp_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  std::size_t removed = 0;
  for (const std::filesystem::path& target : targets) {
    const std::string prefix = temp_prefix(target) + ".";
    const std::size_t length = prefix.size() + kTempSuffix.size() - 1;
    std::error_code ec;
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() != length || name.compare(0, prefix.size(), prefix) != 0) continue;
      bool ours = true;
      for (std::size_t i = prefix.size(); i < name.size(); ++i) ours = ours && temp_char(name[i]);
      // Only a regular file, as the save made it.
      struct stat st {};
      if (!ours || ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (::unlink(it->path().c_str()) == 0) ++removed;
    }
  }
  return removed;
}

}  // namespace wallet
