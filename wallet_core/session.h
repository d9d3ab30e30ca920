// One running wallet, without any widget: the unlocked secret, the open
// Account, the last wallet state and fee estimates, the receive index shown,
// and the outside services it talks to. The window is a skin over it.
// Threads: a Session belongs to one thread (the interface thread in the
// program) and is never locked. Its slow steps are handed out as tasks
// (RefreshTask, SendTask, StuckTask): values holding only what they need,
// safe to run on any thread and never touching the Session; their results
// come back to the owning thread (apply). Sealing, opening and signing run
// synchronously. The cache of previous transactions is shared with tasks and
// locks itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bitcoin/secure.h"
#include "wallet_core/balance.h"
#include "wallet_core/fee_bump.h"
#include "wallet_core/fee_estimates.h"
#include "wallet_core/keys.h"
#include "wallet_core/prev_tx.h"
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
  RefreshTask(std::shared_ptr<const Account> acc, std::shared_ptr<const Services> services)
      : acc_(std::move(acc)), services_(std::move(services)) {}
  std::shared_ptr<const Account> acc_;  // kept alive by the task across a lock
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
  // The backend's id for the transaction. Throws ValueError with the
  // backend's text for a rejection, AnswerError for a reply whose "txid" is
  // not 64 hexadecimal digits, and whatever else broadcast throws.
  Txid operator()() const;

 private:
  friend class Session;
  SendTask(std::string hex, std::shared_ptr<const Services> services)
      : hex_(std::move(hex)), services_(std::move(services)) {}
  std::string hex_;
  std::shared_ptr<const Services> services_;
};

// The reading of a stuck payment before it is replaced (stuck_payment.h),
// through the session's services and its cache of checked transactions.
class StuckTask {
 public:
  // Throws what read_stuck_payment throws, fetching failures included.
  StuckPayment operator()() const;

 private:
  friend class Session;
  StuckTask(Txid txid, WalletState st, std::shared_ptr<const Services> services, std::shared_ptr<PrevTxCache> cache)
      : txid_(txid), st_(std::move(st)), services_(std::move(services)), cache_(std::move(cache)) {}
  Txid txid_;
  WalletState st_;
  std::shared_ptr<const Services> services_;
  std::shared_ptr<PrevTxCache> cache_;
};

// A signed replacement: what its confirmation shows, and the payment that
// takes the same road to broadcast as any other.
struct Bump {
  Replacement r;
  Payment payment;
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
  // check a password again. Throws ValueError for a wrong password, a damaged
  // box or a file that is no longer JSON; other failures (no file, a box or
  // secret lacking a member) pass through as their own types.
  WalletSecret read_secret(std::string_view password) const;

  // --- Open and locked ---

  // Opens the account of the secret on the main network and keeps both.
  // Throws what Account throws, with nothing changed.
  void open(WalletSecret secret);
  // read_secret, then open.
  void unlock(std::string_view password) { open(read_secret(password)); }
  // Drops the account and wipes the secret. The state, the fee estimates and
  // the receive index stay; a task still running keeps its own account.
  void lock();
  bool is_open() const { return acc_ != nullptr; }
  // The open account, or null while locked. Shared: tasks keep it alive.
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

  // Called after a broadcast that succeeded and was checked: the payment's
  // inputs count as spent and its outputs to us as unconfirmed coins of ours
  // until a refresh says otherwise.
  void sent(const Payment& p, const Txid& txid);

  // --- Replacing a stuck payment (session_fee_bump.cpp) ---

  // True when the wallet is open and the last state's history lists txid as
  // an unconfirmed payment of ours (replaceable, fee_bump.h).
  bool can_replace(const std::string& txid) const;
  // Reading the payment txid in the background; nothing when can_replace is
  // false or txid is not 64 hex digits.
  std::optional<StuckTask> stuck_task(const std::string& txid) const;
  // The rate to offer: preset_rate with the last "fast" estimate.
  double replacement_preset(const StuckPayment& s) const;
  // Builds and signs the replacement of s at rate (sat/vB): a speed-up with
  // the last state's coins, or a cancellation, any new change going to the
  // change address after the highest used one. Nothing while locked or
  // before a refresh. Throws the ValueErrors of speed_up and cancel_payment.
  std::optional<Bump> prepare_replacement(const StuckPayment& s, BumpKind kind, double rate) const;

 private:
  std::shared_ptr<const Services> services_;
  std::optional<WalletSecret> secret_;
  std::shared_ptr<const Account> acc_;
  std::optional<WalletState> state_;
  std::optional<FeeEstimates> fees_;
  std::uint32_t recv_ = 0;
  // Previous transactions, checked against their txid; shared with tasks.
  std::shared_ptr<PrevTxCache> prev_txs_ = std::make_shared<PrevTxCache>();
};

}  // namespace wallet
