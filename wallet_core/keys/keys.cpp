// Seed phrases and the BIP-84 account. Everything here is computed from
// const inputs into fresh locals, so an Account can serve many threads.
#include "wallet_core/keys/keys.h"

#include <utf8proc.h>

#include <array>
#include <cstdio>
#include <stdexcept>

#include "bitcoin/bech32.h"
#include "bitcoin/bip39.h"
#include "bitcoin/hash.h"
#include "bitcoin/secure.h"

namespace wallet {
namespace {

const std::array<Network, 3>& networks() {
  static const std::array<Network, 3> table = {{
      {"main", "bc", bitcoin::ZPRV_VERSION, bitcoin::ZPUB_VERSION},
      {"test", "tb", bitcoin::VPRV_VERSION, bitcoin::VPUB_VERSION},
      {"regtest", "bcrt", bitcoin::VPRV_VERSION, bitcoin::VPUB_VERSION},
  }};
  return table;
}

Network network_named(const std::string& name) {
  for (const Network& n : networks())
    if (n.name == name) return n;
  throw std::invalid_argument("unknown network: " + name);
}

std::string account_path(const Network& net) {
  return std::string("m/84'/") + (net.name == "main" ? "0" : "1") + "'/0'";
}

// White space in the Unicode sense: the ASCII controls that separate text
// (tab to carriage return, the file/group/record/unit separators), NEL, and
// every space, line and paragraph separator (U+00A0, U+2003, U+3000, ...).
// Phrases are often pasted from documents typed with such spaces.
bool is_space(utf8proc_int32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85) return true;
  const utf8proc_category_t cat = utf8proc_category(c);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

// The BIP-32 master key of the normalised phrase's BIP-39 seed, tagged with
// the network's version.
bitcoin::ExtKey root_key(const std::string& mnemonic, const std::string& passphrase, const Network& net) {
  bitcoin::SecureString phrase;
  {
    std::string normalised = norm(mnemonic);
    phrase.assign(normalised.data(), normalised.size());
    bitcoin::wipe(normalised);
  }
  const bitcoin::SecureBytes seed = bitcoin::bip39::mnemonic_to_seed(phrase, passphrase);
  return bitcoin::master_key(seed, net.xprv_version);
}

std::uint32_t fingerprint_of(const bitcoin::PubKey& pubkey) {
  const bitcoin::Hash160 id = bitcoin::hash160(pubkey);
  return std::uint32_t{id[0]} << 24 | std::uint32_t{id[1]} << 16 | std::uint32_t{id[2]} << 8 | id[3];
}

void check_chain(int chain, std::uint32_t index) {
  if (chain != 0 && chain != 1) throw std::invalid_argument("chain must be 0 or 1");
  if (index >= bitcoin::HARDENED) throw std::invalid_argument("index must be below 2^31");
}

}  // namespace

std::string new_mnemonic() {
  std::array<std::uint8_t, 16> entropy;
  bitcoin::random_bytes(entropy);
  bitcoin::SecureString phrase;
  try {
    phrase = bitcoin::bip39::entropy_to_mnemonic(entropy);
  } catch (...) {
    bitcoin::wipe(entropy.data(), entropy.size());
    throw;
  }
  bitcoin::wipe(entropy.data(), entropy.size());
  return std::string(phrase.data(), phrase.size());
}

std::string norm(std::string_view phrase) {
  std::string out;
  out.reserve(phrase.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(phrase.data());
  const auto size = static_cast<utf8proc_ssize_t>(phrase.size());
  bool pending_space = false;
  for (utf8proc_ssize_t i = 0; i < size;) {
    utf8proc_int32_t c = -1;
    const utf8proc_ssize_t len = utf8proc_iterate(p + i, size - i, &c);
    if (len <= 0 || c < 0) {
      // Not UTF-8: the byte passes through as it is (and makes the phrase
      // invalid later), never silently dropped.
      if (pending_space && !out.empty()) out += ' ';
      pending_space = false;
      out += static_cast<char>(p[i]);
      ++i;
      continue;
    }
    i += len;
    if (is_space(c)) {
      pending_space = true;
      continue;
    }
    if (pending_space && !out.empty()) out += ' ';
    pending_space = false;
    utf8proc_uint8_t buf[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    bitcoin::wipe(buf, sizeof buf);
  }
  return out;
}

bool valid_mnemonic(std::string_view phrase) {
  try {
    std::string normalised = norm(phrase);
    bool ok = false;
    try {
      ok = bitcoin::bip39::check_mnemonic(normalised);
    } catch (...) {}
    bitcoin::wipe(normalised);
    return ok;
  } catch (...) {
    return false;
  }
}

Account::Account(const std::string& mnemonic, const std::string& passphrase, const std::string& network)
    : Account(network_named(network), root_key(mnemonic, passphrase, network_named(network))) {}

// The root key lives only for the constructor: the account keeps its
// fingerprint, never the key.
Account::Account(const Network& network, const bitcoin::ExtKey& root)
    : net(network),
      path(account_path(net)),
      acct(bitcoin::derive_path(root, path)),
      master_fingerprint(fingerprint_of(root.pubkey)),
      chains_{bitcoin::ParentKey(bitcoin::derive(acct, 0)), bitcoin::ParentKey(bitcoin::derive(acct, 1))},
      pub_(std::make_shared<const PublicAccount>(net, bitcoin::neuter(chains_[0].key()),
                                                 bitcoin::neuter(chains_[1].key()))) {}

bitcoin::ExtKey Account::key(int chain, std::uint32_t index) const {
  check_chain(chain, index);
  return chains_[chain].derive(index);
}

std::string Account::origin() const {
  char fp[9];
  std::snprintf(fp, sizeof fp, "%08x", static_cast<unsigned>(master_fingerprint));
  return "wpkh([" + std::string(fp) + path.substr(1) + "])";
}

std::string Account::address(int chain, std::uint32_t index) const {
  // From the private chain key, the quickest way here: the child's public
  // key costs one generator multiplication and no point addition.
  const bitcoin::ExtKey k = key(chain, index);
  const bitcoin::Hash160 h = bitcoin::hash160(k.pubkey);
  return bitcoin::bech32::segwit_address(net.hrp, 0, h);
}

}  // namespace wallet
