// A sealed document of the wallet's folder as an open wallet keeps it: its
// key while the wallet is open, whose wallet it was last opened for, and
// what happened when its file could not be read. The record of payments and
// the labels each hold one; the document's own value stays with its holder.
// One thread at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "bitcoin/bip32.h"
#include "wallet_core/keys/keys.h"
#include "wallet_core/secrets/sealed_doc.h"

namespace wallet {

class SealedBook {
 public:
  // Why the file could not be read at open(), and what was done about it.
  struct Trouble {
    enum class Kind {
      set_aside,   // not a document this key opens: moved to `aside`, a new one starts
      stuck,       // the same, but it could not be moved (aside_failure): nothing is written
      unreadable,  // the file could not be read at all: nothing is written
    };
    Kind kind;
    std::string why;               // the reading's failure
    std::filesystem::path path;    // the file
    std::filesystem::path aside;   // where it went (set_aside)
    std::string aside_failure;     // why it could not be moved (stuck)
  };
  // The notice the user reads about a trouble, in Spanish.
  using Describe = std::function<std::string(const Trouble&)>;

  // A book of the documents sealed for purpose (SealKey), at the path that
  // path() gives; describe words its troubles.
  SealedBook(std::string purpose, std::function<std::filesystem::path()> path, Describe describe);

  // Opens the book for acc: derives its key and calls read(key, path) to
  // load the file. A file read refuses with SealedDocError is kept under
  // another name (set_aside) rather than written over, as it may be another
  // wallet's; when it cannot be moved, or any other failure stops the
  // reading, the book is not writable until the next open. Returns true
  // when acc is the account the book was opened for last.
  bool open(const Account& acc, const std::function<void(const SealKey&)>& read);
  // Drops the key (the wallet locks).
  void close() { key_.reset(); }

  bool is_open() const { return key_.has_value(); }
  // False while the file of this open could not be read or set aside.
  bool writable() const { return writable_; }
  // The key; only while is_open().
  const SealKey& key() const { return *key_; }
  // The notice of the last open's trouble, once.
  std::optional<std::string> take_notice();

 private:
  std::string purpose_;
  std::function<std::filesystem::path()> path_;
  Describe describe_;
  std::optional<SealKey> key_;
  std::optional<bitcoin::PubKey> owner_;
  bool writable_ = true;
  std::optional<std::string> notice_;
};

}  // namespace wallet
