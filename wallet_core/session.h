// One running wallet, without any widget: the unlocked secret, the open
// Account, the last wallet state and fee estimates, the receive index shown,
// and the outside services it talks to. The window is a skin over it.
// Threads: a Session belongs to one thread (the interface thread in the
// program) and is never locked. Its slow steps are handed out as tasks
// (RefreshTask, SendTask): values holding only what they need, safe to run
// on any thread and never touching the Session; their results come back to
// the owning thread (apply). Sealing, opening and signing run synchronously.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bitcoin/secure.h"
#include "wallet_core/balance.h"
#include "wallet_core/fee_estimates.h"
#include "wallet_core/keys.h"
#include "wallet_core/records.h"
#include "wallet_core/secret.h"
#include "wallet_core/services_seam.h"
#include "wallet_core/txid.h"

namespace wallet {

// What a completed refresh shows.
struct Snapshot {
  WalletState state;
  Balance balance;                    // of state.utxos
  std::optional<FeeEstimates> fees;   // empty when the fee answer was unusable
  std::string fee_fault;              // why fees is empty

  // The estimates; throws AnswerError with fee_fault when there are none, so
  // that a bad fee answer fails where the estimates are needed, after the
  // state has been kept.
  const FeeEstimates& checked_fees() const;
};

// A refresh: synchronisation, then the fee estimates, on one thread.
class RefreshTask {
 public:
  // Throws whatever sync or fees throw (network, HTTP, answer shape); a fee
  // answer that is not the four numbers is reported in the Snapshot instead.
  Snapshot operator()() const;

 private:
  friend class Session;
  RefreshTask(std::shared_ptr<const PublicAccount> acc, std::shared_ptr<const Services> services)
      : acc_(std::move(acc)), services_(std::move(services)) {}
  // Only the account's public side: a lock while the task runs leaves no
  // private key alive.
  std::shared_ptr<const PublicAccount> acc_;
  std::shared_ptr<const Services> services_;
};

// The send form as typed, already trimmed by whoever read it.
struct PaymentForm {
  std::string to;      // destination address
  std::string amount;  // BTC; not read when `all`
  bool all = false;    // send every coin, less the fee
  std::string fee;     // a rate in sat/vB (the first word of the fee box)
};

// A signed payment and what its confirmation shows.
struct Payment {
  BuiltTx tx;
  std::string to;
};

// A broadcast of a signed payment.
class SendTask {
 public:
  // The backend's id for the transaction. Throws ValueError quoting the
  // backend's words for a rejection, AnswerError for a reply whose "txid" is
  // not 64 hexadecimal digits, and whatever else broadcast throws.
  Txid operator()() const;

 private:
  friend class Session;
  SendTask(std::string hex, std::shared_ptr<const Services> services)
      : hex_(std::move(hex)), services_(std::move(services)) {}
  std::string hex_;
  std::shared_ptr<const Services> services_;
};

class Session {
 public:
  // The program passes http_services(); tests pass a stand-in.
  explicit Session(std::shared_ptr<const Services> services);

  // --- The wallet file (WALLET_FILE, from $HOME at the time of the call) ---

  // True when the file holds a value present and not empty (a non-empty
  // object in practice). False without a file. Throws what load_wallet
  // throws for a file that cannot be read or parsed.
  static bool exists();

  // A new 12-word phrase, in a buffer that wipes itself.
  static bitcoin::SecureString new_phrase();

  // Checks, in this order, and seals the secret into the wallet file,
  // replacing any file there. Throws ValueError("Frase semilla no válida")
  // when norm(typed_phrase) is not a valid phrase, ValueError("La contraseña
  // debe tener 8+ caracteres y coincidir") when password has fewer than 8 code
  // points or differs from repeat (blanks count); a failure to write passes
  // through. Returns the secret (phrase normalised) without opening it.
  WalletSecret create(std::string_view typed_phrase, std::string_view passphrase, std::string_view password,
                      std::string_view repeat) const;

  // The secret in the wallet file, opened with password: also the way to
  // check a password again. Throws ValueError for a wrong password, a file
  // that is gone, damaged (a box or secret lacking a member) or no longer
  // JSON; a failure to read the file passes through as its own type.
  WalletSecret read_secret(std::string_view password) const;

  // --- Open and locked ---

  // Opens the account of the secret on the main network and keeps both.
  // Throws what Account throws, with nothing changed.
  void open(WalletSecret secret);
  // read_secret, then open.
  void unlock(std::string_view password) { open(read_secret(password)); }
  // Drops the account and wipes the secret. The state, the fee estimates and
  // the receive index stay; a refresh still running keeps only the account's
  // public side, so every private key goes now.
  void lock();
  bool is_open() const { return acc_ != nullptr; }
  // The open account, or null while locked. Tasks hold its public side only.
  const std::shared_ptr<const Account>& account() const { return acc_; }
  // The open secret, or null while locked.
  const WalletSecret* secret() const { return secret_ ? &*secret_ : nullptr; }

  // --- Receiving ---

  std::uint32_t receive_index() const { return recv_; }
  // Makes i the receive index shown; its address, or nothing while locked
  // (the index is set either way). No upper bound past the gap limit.
  std::optional<std::string> show_receive(std::uint32_t i);

  // --- Refreshing ---

  // The work of a refresh for the open account, or nothing while locked.
  std::optional<RefreshTask> refresh_task() const;
  // Keeps a refresh's result: the state always (also while locked), the fee
  // estimates when usable. Results apply in the order they arrive.
  void apply(const Snapshot& s);
  // The state of the last completed refresh, or nothing before the first.
  const std::optional<WalletState>& state() const { return state_; }
  // The last usable fee estimates, or nothing.
  const std::optional<FeeEstimates>& fees() const { return fees_; }

  // --- Paying ---

  // Nothing when no refresh has completed yet or the wallet is locked.
  // Otherwise reads the rate ("Indica una comisión (sat/vB)" when empty),
  // then the amount (0 when form.all), then refuses a rate outside 1..2000
  // ("Comisión inválida"), then builds and signs with the coins of the last
  // state and the change address after the highest used one. Throws
  // ValueError with the user's message for every refusal, build_tx's too.
  std::optional<Payment> prepare_payment(const PaymentForm& form) const;
  // The broadcast of a prepared payment, to run on any thread.
  SendTask send_task(const Payment& p) const;

  // The explorer's web page for a transaction.
  std::string tx_page_url(const std::string& txid) const;

 private:
  std::shared_ptr<const Services> services_;
  std::optional<WalletSecret> secret_;
  std::shared_ptr<const Account> acc_;
  std::optional<WalletState> state_;
  std::optional<FeeEstimates> fees_;
  std::uint32_t recv_ = 0;
};

}  // namespace wallet
