// The wallet file on disk. It holds the only copy of the secret, so a save
// goes to a temporary file that replaces the old one only once it is whole
// and on disk: a crash or a full disk never leaves a half-written wallet.
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "wallet_core/errors.h"
#include "wallet_core/secrets/atomic_file.h"
#include "wallet_core/secrets/private_file.h"
#include "wallet_core/secrets/wallet_file.h"

namespace wallet {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNotAFile =
    "El archivo del monedero no es un archivo normal (puede ser una carpeta, un enlace o un "
    "dispositivo); no se ha leído.";
constexpr const char* kTooBig = "El archivo del monedero es demasiado grande (más de 1 MiB); no se ha leído.";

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

bool save_new_wallet(const Json& box) {
  const fs::path dir = DATA_DIR();
  make_private_dir(dir);
  try {
    write_file_new(dir / "wallet.json", dump_json(box));
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::file_exists) return false;
    throw;
  }
  return true;
}

Json load_wallet() {
  std::optional<std::string> text;
  try {
    text = read_private_file(WALLET_FILE(), MAX_WALLET_FILE);
  } catch (const FileRefused& e) {
    throw ValueError(e.why == FileRefused::Why::too_big ? kTooBig : kNotAFile);
  }
  if (!text) return Json(nullptr);
  return parse_json(*text);
}

}  // namespace wallet
