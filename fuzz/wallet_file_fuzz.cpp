// The wallet file: the input is written as wallet.json in a temporary HOME,
// loaded, and when it parses, opened as a secret box with a fixed password.
// Allowed outcomes are the documented ones: a value (null too, for a file
// holding "null"), a ValueError (not JSON, bad salt or cost, wrong password),
// or the JSON library's own error for a box lacking "salt" or "n" or not an
// object.
//
// scrypt's cost is the harness's business: a box asking for an "n" that
// would take real time (17 to 65536) is opened with n = 16 instead; larger
// powers of two stay, since the 64 MiB ceiling refuses them before any work.
// The product itself takes "n" as the box gives it.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "wallet_core/errors.h"
#include "wallet_core/secrets/secret_box.h"
#include "wallet_core/secrets/wallet_file.h"

namespace {

const char* const kPassword = "contraseña";

void cap_cost(wallet::Json& box) {
  if (!box.is_object() || !box.contains("n") || !box["n"].is_number_integer()) return;
  const bool huge =
      box["n"].is_number_unsigned() ? box["n"].get<std::uint64_t>() > 65536 : box["n"].get<std::int64_t>() > 65536;
  const bool positive = box["n"].is_number_unsigned() || box["n"].get<std::int64_t>() > 0;
  if (positive && !huge && box["n"].get<std::uint64_t>() > 16) box["n"] = 16;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A HOME of our own: the harness must never touch the real wallet.
  static char home[] = "/tmp/wallet_file_fuzz.XXXXXX";
  if (mkdtemp(home) == nullptr) std::abort();
  setenv("HOME", home, 1);
  std::filesystem::create_directories(wallet::DATA_DIR());
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream f(wallet::WALLET_FILE(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!f) std::abort();
  }
  wallet::Json box;
  try {
    box = wallet::load_wallet();
  } catch (const wallet::ValueError&) {
    return 0;  // not JSON: the unlock screen shows the parser's words
  }
  cap_cost(box);
  try {
    const wallet::Json secret = wallet::decrypt_secret(box, kPassword);
    (void)secret.dump();
  } catch (const wallet::ValueError&) {
  } catch (const wallet::Json::exception&) {}
  return 0;
}
