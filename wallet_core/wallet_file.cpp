// The wallet file on disk. It holds the only copy of the secret, so a save
// goes to a temporary file that replaces the old one only once it is whole
// and on disk: a crash or a full disk never leaves a half-written wallet.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wallet_core/atomic_file.h"
#include "wallet_core/errors.h"
#include "wallet_core/wallet_file.h"

namespace wallet {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNotAFile =
    "El archivo del monedero no es un archivo normal (puede ser una carpeta, un enlace o un "
    "dispositivo); no se ha leído.";
constexpr const char* kTooBig = "El archivo del monedero es demasiado grande (más de 1 MiB); no se ha leído.";

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // No HOME: ask the user database, as the shell would.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  const int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir)
    throw std::system_error(rc != 0 ? rc : ENOENT, std::generic_category(), "no home directory for the current user");
  return found->pw_dir;
}

// DATA_DIR as a folder only its owner can enter: created 700 (parents with
// the default mode), and an existing one left open to group or others by an
// older version or by hand is closed to them. A refusal to tighten (a file system without Unix
// permissions) is ignored.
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

// Refuses what cannot be a wallet file, before reading a byte of it.
[[noreturn]] void refuse(const char* why) { throw ValueError(why); }

}  // namespace

fs::path DATA_DIR() { return home_dir() / ".torvale_wallet"; }

fs::path WALLET_FILE() { return DATA_DIR() / "wallet.json"; }

void save_wallet(const Json& box) {
  const fs::path dir = DATA_DIR();
  make_private_dir(dir);
  // A temporary file of mode 600 beside the target, flushed, renamed over it
  // and the folder flushed: a crash or a full disk leaves the old file whole.
  write_file_atomic(dir / "wallet.json", dump_json(box));
}

Json load_wallet() {
  const fs::path path = WALLET_FILE();
  // O_NONBLOCK: a FIFO planted in its place must not hang the program on
  // open or read. O_NOFOLLOW: the wallet is never read through a link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // ENOTDIR: something that is not a directory stands where DATA_DIR
    // would be, so there is no wallet file either.
    if (errno == ENOENT || errno == ENOTDIR) return Json(nullptr);
    if (errno == ELOOP) refuse(kNotAFile);
    throw_errno("open " + path.string());
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_errno("stat " + path.string());
  if (!S_ISREG(st.st_mode)) refuse(kNotAFile);
  if (st.st_size > static_cast<off_t>(MAX_WALLET_FILE)) refuse(kTooBig);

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
    if (static_cast<std::size_t>(n) > MAX_WALLET_FILE - text.size()) refuse(kTooBig);
    text.append(buf, static_cast<std::size_t>(n));
  }
  return parse_json(text);
}

}  // namespace wallet
