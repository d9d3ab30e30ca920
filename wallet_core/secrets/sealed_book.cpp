/*
 * Tracks one sealed document across unlocks: open() derives the key, runs the caller's read and
 * turns a failure into a writable flag and a notice, which take_notice() hands out once.
 */
#include "wallet_core/secrets/sealed_book.h"

#include <system_error>
#include <utility>

#include "wallet_core/secrets/private_file.h"

namespace wallet {

SealedBook::SealedBook(std::string purpose, std::function<std::filesystem::path()> path, Describe describe)
    : purpose_(std::move(purpose)), path_(std::move(path)), describe_(std::move(describe)) {}

bool SealedBook::open(const Account& acc, const std::function<void(const SealKey&)>& read) {
  key_.emplace(acc, purpose_);
  notice_.reset();
  writable_ = true;
  // Compared before owner_ is overwritten; on the first open owner_ is empty and equals no key, so
  // the result is false.
  const bool same_owner = owner_ == acc.acct.pubkey;
  owner_ = acc.acct.pubkey;
  Trouble t{};
  try {
    t.path = path_();  // throws without a home folder
    read(*key_);
    return same_owner;
  } catch (const SealedDocError& e) {
    t.why = e.what();
    std::error_code ec;
    t.aside = set_aside(t.path, ec);
    if (ec) {
      t.kind = Trouble::Kind::stuck;
      t.aside_failure = ec.message();
    } else {
      t.kind = Trouble::Kind::set_aside;
    }
  } catch (const std::exception& e) {
    t.kind = Trouble::Kind::unreadable;
    t.why = e.what();
  }
  // Only a file moved away frees the path for a new one; otherwise the old file still stands there
  // and a save would replace it.
  writable_ = t.kind == Trouble::Kind::set_aside;
  notice_ = describe_(t);
  return same_owner;
}

std::optional<std::string> SealedBook::take_notice() { return std::exchange(notice_, std::nullopt); }

}  // namespace wallet
