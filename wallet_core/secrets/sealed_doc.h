// JSON documents the wallet keeps beside the wallet file (the record of its
// own payments, and any later one), sealed under a key derived from the seed:
// the disk shows nothing of them without the password that opens the seed,
// and a document cannot be changed or swapped for another without it.
// Functions share no state; safe from any thread. Files are written
// atomically with mode 600.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "wallet_core/errors.h"
#include "wallet_core/json_text.h"
#include "wallet_core/keys/keys.h"
#include "wallet_core/secrets/aes_gcm.h"

namespace wallet {

// The key of one kind of document. Each purpose ("payments", ...) has its own
// key, so one document can never be opened as another. Wipes itself.
class SealKey {
 public:
  // HKDF-SHA256 of the account's extended private key at m/84'/0'/0'
  // (secret and chain code: what only the seed and passphrase give), with
  // purpose as the info. Never the password: changing it keeps every
  // document readable.
  SealKey(const Account& acc, std::string_view purpose);
  ~SealKey();
  SealKey(const SealKey&) = default;
  SealKey& operator=(const SealKey&) = default;

  const AesKey& key() const { return key_; }
  const std::string& purpose() const { return purpose_; }

 private:
  AesKey key_{};
  std::string purpose_;
};

// Why a sealed document could not be read: shown to the user, in Spanish.
class SealedDocError : public ValueError {
 public:
  using ValueError::ValueError;
};

// doc sealed under key, as the text of a file: {"v": 1, "nonce": base64 of 12
// fresh random bytes, "ct": base64 of AES-256-GCM(JSON text of doc)}, bound
// to key.purpose(). Throws ValueError when doc holds text that is not UTF-8.
std::string seal_document(const SealKey& key, const Json& doc);

// The document in text sealed by seal_document under the same key. Throws
// SealedDocError when text is no sealed document at all, or cannot be opened
// with key (another wallet's, or changed by a single byte).
Json open_document(const SealKey& key, std::string_view text);

// seal_document into path, atomically (write_file_atomic), in a private
// folder (make_private_dir). Throws std::system_error on a write failure;
// path is then as it was.
void save_document(const std::filesystem::path& path, const SealKey& key, const Json& doc);

// The document in path, or nothing without a file. Throws SealedDocError as
// open_document does and for a path that is no regular file or holds more
// than max_bytes; std::system_error when the file cannot be read.
std::optional<Json> load_document(const std::filesystem::path& path, const SealKey& key, std::size_t max_bytes);

}  // namespace wallet
