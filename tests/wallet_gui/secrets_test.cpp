// No secret reaches the outputs: the secrets driver goes through setup with
// its backup check, unlock, payments, the phrase shown again, the password
// changed, the history exported and the idle lock against the real local
// services in one child process, and neither its standard output (where it
// also writes every dialog and, at the end, the clipboard) nor its standard
// error, nor any file left under its HOME, holds the phrase, the passphrase,
// a password, the seed or a private key of the account.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "bitcoin/base58.h"
#include "bitcoin/bip32.h"
#include "bitcoin/bip39.h"
#include "e2e/service_process.h"
#include "secrets_case.h"
#include "temp_home.h"
#include "wallet_core/secrets/base64.h"
#include "wallet_core/wallet.h"

namespace {

namespace fs = std::filesystem;
using namespace secrets_case;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch folder outside HOME for the driver's outputs, removed afterwards.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "torvale-secrets-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Runs exe with args, standard output and error into the given files; waits
// up to 180 s. The exit code, or -signal.
int run_child(const std::string& exe, const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  std::vector<std::string> argv_text{exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0) _exit(127);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) throw std::runtime_error("waitpid failed");
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

void fund(const ServiceProcess& chain, const std::string& address, std::int64_t value, bool confirmed) {
  httplib::Client cli("127.0.0.1", chain.port());
  const wallet::Json body = {{"address", address}, {"value", value}, {"confirmed", confirmed}};
  auto res = cli.Post("/admin/pay", wallet::dump_json(body), "application/json");
  if (!res || res->status != 200) throw std::runtime_error("the chain refused /admin/pay");
}

// Every text form in which a secret could show: named, so that a finding
// says what leaked without repeating it.
class Forbidden {
 public:
  struct Item {
    std::string name;
    std::string bytes;
  };
  std::vector<Item> items;

  // Text as typed, in NFKD (what the seed is made of) and as a JSON string
  // with \u escapes (what the program's JSON text would hold).
  void text(const std::string& name, const std::string& s) {
    add(name, s);
    const bitcoin::SecureString d = bitcoin::bip39::nfkd(s);
    add(name + " (NFKD)", std::string(d.data(), d.size()));
    const std::string quoted = wallet::dump_json(wallet::Json(s));
    add(name + " (JSON)", quoted.substr(1, quoted.size() - 2));
  }

  // Raw bytes, hexadecimal in either case, base64.
  void bytes(const std::string& name, bitcoin::ByteView b) {
    add(name + " (raw)", std::string(reinterpret_cast<const char*>(b.data()), b.size()));
    std::string hex = bitcoin::to_hex(b);
    add(name + " (hex)", hex);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    add(name + " (HEX)", hex);
    add(name + " (base64)", wallet::base64_encode(b));
  }

  // A private key: its secret in every byte form, its WIF forms, and the
  // extended key in both version families.
  void key(const std::string& name, const bitcoin::ExtKey& k) {
    bytes(name + " secret", k.secret);
    bitcoin::Bytes wif{0x80};
    wif.insert(wif.end(), k.secret.begin(), k.secret.end());
    add(name + " WIF uncompressed", bitcoin::base58check_encode(wif));
    wif.push_back(0x01);
    add(name + " WIF", bitcoin::base58check_encode(wif));
    add(name + " xprv", bitcoin::to_base58_private(k, bitcoin::XPRV_VERSION));
    add(name + " zprv", bitcoin::to_base58_private(k, bitcoin::ZPRV_VERSION));
  }

  // Names of the items found in text.
  std::vector<std::string> found_in(const std::string& text) const {
    std::vector<std::string> found;
    for (const Item& i : items)
      if (text.find(i.bytes) != std::string::npos) found.push_back(i.name);
    return found;
  }

 private:
  void add(const std::string& name, const std::string& s) {
    for (const Item& i : items)
      if (i.bytes == s) return;
    items.push_back({name, s});
  }
};

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  for (char c : text + " ") {
    if (c >= 'a' && c <= 'z') {
      w += c;
    } else if (c >= 'A' && c <= 'Z') {
      w += static_cast<char>(c - 'A' + 'a');
    } else if (!w.empty()) {
      words.push_back(w);
      w.clear();
    }
  }
  return words;
}

// The first run of three or more consecutive words of phrase found in text
// (as words, whatever the case and separators), as "word k to word k+n"; empty
// when there is none.
std::string phrase_run(const std::string& text, const std::string& phrase) {
  const std::vector<std::string> t = words_of(text);
  const std::vector<std::string> p = words_of(phrase);
  for (std::size_t i = 0; i + 3 <= t.size(); ++i)
    for (std::size_t k = 0; k + 3 <= p.size(); ++k)
      if (t[i] == p[k] && t[i + 1] == p[k + 1] && t[i + 2] == p[k + 2])
        return "words " + std::to_string(k + 1) + " to " + std::to_string(k + 3);
  return "";
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The checks below are only as good as their matching: each form they look
// for is found where it stands among other text, and near misses are not.
TEST(SecretsTest, TheCheckerFindsEachFormOfASecret) {
  Forbidden f;
  f.text("passphrase", PASSPHRASE);
  const bitcoin::ExtKey k = bitcoin::master_key(bitcoin::bip39::mnemonic_to_seed(PHRASE, ""));
  f.key("k", k);
  std::string hex = bitcoin::to_hex(k.secret);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
  const struct {
    std::string text;
    std::vector<std::string> found;
  } cases[] = {
      {"x " + PASSPHRASE + " y", {"passphrase"}},
      {"p=contrasen\xcc\x83"
       "a-n\xcc\x83"
       "-\xce\xa9;",
       {"passphrase (NFKD)"}},
      {"{\"p\": \"contrase\\u00f1a-\\u00f1-\\u03a9\"}", {"passphrase (JSON)"}},
      {"contraseña-ñ", {}},
      {"key=" + hex + "\n", {"k secret (HEX)"}},
      {"(" + bitcoin::to_base58_private(k, bitcoin::ZPRV_VERSION) + ")", {"k zprv"}},
      {bitcoin::to_hex(k.secret).substr(0, 63), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(f.found_in(c.text), c.found) << c.text;

  EXPECT_EQ(phrase_run("a: Razor Before\n\tSHADOW.", PHRASE), "words 5 to 7");
  EXPECT_EQ(phrase_run("razor before, apology today", PHRASE), "");
  EXPECT_EQ(phrase_run("razors before shadow", PHRASE), "");
}

TEST(SecretsTest, NoSecretInOutputsOrFilesAfterSetupUnlockAndPayments) {
  ASSERT_TRUE(wallet::valid_mnemonic(PHRASE));
  ASSERT_EQ(wallet::norm(PHRASE_TYPED), PHRASE);
  ASSERT_FALSE(wallet::valid_mnemonic(PHRASE_BROKEN));

  TempHome home;
  Scratch scratch;
  ServiceProcess chain{CHAIN_SIM_EXE, {"--port", "0"}};
  ServiceProcess backend{WALLET_BACKEND_EXE, {"--port", "0", "--upstream", chain.url() + "/api"}};

  // Coins on both chains, so that a receive key and a change key sign.
  const wallet::Account acc(PHRASE, PASSPHRASE);
  fund(chain, acc.address(0, 0), 100'000, true);
  fund(chain, acc.address(0, 1), 50'000, false);
  fund(chain, acc.address(1, 0), 20'000, true);

  const fs::path out = scratch.dir / "stdout.txt", err = scratch.dir / "stderr.txt";
  const fs::path generated_file = scratch.dir / "generated.txt";
  const int rc = run_child(SECRETS_DRIVER_EXE,
                           {home.path().string(), chain.url(), backend.url(), generated_file.string()}, out, err);
  const std::string stdout_text = read_file(out), stderr_text = read_file(err);
  ASSERT_EQ(rc, 0) << "standard error:\n" << stderr_text;

  // The driver went the whole way, and what it provoked reached standard
  // error: the failed save and the failed completion. The secret without
  // phrase is told in a dialog.
  for (const char* s :
       {"step: backup check failed\n", "step: setup\n", "step: unlock\n", "step: payment\n",
        "[phrase] shown: ", "step: change password\n", "[info] Exportado: ", "step: idle lock\n", "step: done\n",
        "clipboard: ", "[error] Error: Contraseña incorrecta",
        "[question] Confirmar envío: ", "[info] Enviada: TXID:", "[error] Error: El archivo de la wallet está dañado"})
    EXPECT_THAT(stdout_text, ::testing::HasSubstr(s));
  EXPECT_EQ(count(stderr_text, "fallo no controlado"), 2) << stderr_text;

  const std::string generated = read_file(generated_file);
  ASSERT_TRUE(wallet::valid_mnemonic(generated)) << "the driver did not record the generated phrase";

  Forbidden forbidden;
  forbidden.text("passphrase", PASSPHRASE);
  forbidden.text("password", PASSWORD);
  forbidden.text("new password", NEW_PASSWORD);
  forbidden.text("wrong password", WRONG_PASSWORD);
  forbidden.text("mistyped repeat", MISTYPED_REPEAT);
  forbidden.text("phrase", PHRASE);
  forbidden.text("generated phrase", generated);

  const bitcoin::SecureBytes seed = bitcoin::bip39::mnemonic_to_seed(PHRASE, PASSPHRASE);
  forbidden.bytes("seed", seed);
  forbidden.bytes("generated seed", bitcoin::bip39::mnemonic_to_seed(generated, ""));
  const bitcoin::ExtKey root = bitcoin::master_key(seed);
  forbidden.key("master", root);
  const bitcoin::ExtKey account = bitcoin::derive_path(root, "m/84'/0'/0'");
  ASSERT_EQ(account.secret, acc.acct.secret) << "not the account the window opens";
  forbidden.key("account", account);
  forbidden.bytes("account chain code", account.chain_code);
  for (std::uint32_t c : {0u, 1u}) {
    const bitcoin::ExtKey chain_key = bitcoin::derive(account, c);
    forbidden.key("chain " + std::to_string(c), chain_key);
    for (std::uint32_t i = 0; i < 20; ++i)
      forbidden.key("key " + std::to_string(c) + "/" + std::to_string(i), bitcoin::derive(chain_key, i));
  }

  auto check = [&](const std::string& where, const std::string& text) {
    EXPECT_THAT(forbidden.found_in(text), ::testing::IsEmpty()) << where;
    for (const std::string* phrase : {&PHRASE, &generated})
      EXPECT_EQ(phrase_run(text, *phrase), "") << where << " holds consecutive words of a phrase";
  };
  check("standard output", stdout_text);
  check("standard error", stderr_text);

  // The wallet file opens to the secret it seals, and neither it nor any
  // other file the run left in HOME holds a secret in the clear.
  const wallet::Json secret = wallet::decrypt_secret(wallet::load_wallet(), NEW_PASSWORD);
  EXPECT_EQ(secret, (wallet::Json{{"m", PHRASE}, {"p", PASSPHRASE}}));
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    check(entry.path().string(), read_file(entry.path()));
  }
  EXPECT_GE(files, 2);  // the wallet file and the exported history
}

}  // namespace
