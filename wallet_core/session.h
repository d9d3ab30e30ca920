// One running wallet, without any widget: the unlocked secret, the open
// Account, the last wallet state and fee estimates, the receive index shown,
// and the outside services it talks to. The window is a skin over it.
// Threads: a Session belongs to one thread (the interface thread in the
// program) and is never locked. Its slow steps are handed out as tasks
// (RefreshTask, CoinCheckTask, SendTask, StuckTask): values holding only
// what they need, safe to run on any thread and never touching the Session;
// their results come back to the owning thread (apply, sign_payment, sent).
// Sealing, opening and signing run synchronously. The cache of previous
// transactions is the one thing shared with tasks; it locks itself.
#pragma once

#include <chrono>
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
#include "wallet_core/pending_spends.h"
#include "wallet_core/prev_tx.h"
#include "wallet_core/records.h"
#include "wallet_core/secret.h"
#include "wallet_core/services_seam.h"
#include "wallet_core/tx_builder.h"
#include "wallet_core/txid.h"

namespace wallet {

// What a completed refresh shows.
struct Snapshot {
  WalletState state;
  Balance balance;                   // of state.utxos
  std::optional<FeeEstimates> fees;  // empty when the fee answer was unusable
  std::string fee_fault;             // why fees is empty
  // Which refresh this is (later ones count higher) and when it started:
  // apply drops a result older than one already applied, and a pending
  // payment is judged only by refreshes that started after it.
  std::uint64_t number = 0;
  std::chrono::steady_clock::time_point started{};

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
  RefreshTask(std::shared_ptr<const PublicAccount> acc, std::shared_ptr<const Services> services, std::uint64_t number)
      : acc_(std::move(acc)),
        services_(std::move(services)),
        number_(number),
        started_(std::chrono::steady_clock::now()) {}
  // Only the account's public side: a lock while the task runs leaves no
  // private key alive.
  std::shared_ptr<const PublicAccount> acc_;
  std::shared_ptr<const Services> services_;
  std::uint64_t number_;
  std::chrono::steady_clock::time_point started_;
};

// The send form as typed, already trimmed by whoever read it.
struct PaymentForm {
  std::string to;      // destination address
  std::string amount;  // BTC; not read when `all`
  bool all = false;    // send every coin, less the fee
  std::string fee;     // a rate in sat/vB (the first word of the fee box)
};

// A payment decided from the form, not yet checked nor signed.
struct PaymentPlan {
  TxPlan plan;                     // coins (in input order), amount, fee, change
  std::string to;                  // destination as typed, trimmed
  double rate = 0;                 // the rate chosen, sat/vB
  std::uint32_t change_index = 0;  // on chain 1; used only with change
};

// A plan whose every coin matched the transaction that created it. Only
// CoinCheckTask makes one, so nothing unchecked can reach the signer.
class CheckedPlan {
 public:
  const PaymentPlan& plan() const { return plan_; }

 private:
  friend class CoinCheckTask;
  explicit CheckedPlan(PaymentPlan p) : plan_(std::move(p)) {}
  PaymentPlan plan_;
};

// The coins of a plan checked against their previous transactions, fetched
// through the session's cache (a network step: run it in the background).
class CoinCheckTask {
 public:
  // The plan, checked. Throws ValueError saying the service gave wrong data
  // for a coin its transaction contradicts or a transaction that does not
  // hash to its txid, and what fetching throws (network, HTTP, answer).
  CheckedPlan operator()() const;

 private:
  friend class Session;
  CoinCheckTask(PaymentPlan plan, std::shared_ptr<const PublicAccount> acc, std::shared_ptr<const Services> services,
                std::shared_ptr<PrevTxCache> cache)
      : plan_(std::move(plan)), acc_(std::move(acc)), services_(std::move(services)), cache_(std::move(cache)) {}
  PaymentPlan plan_;
  // The account's public side only: a lock while the check waits on the
  // network leaves no private key alive.
  std::shared_ptr<const PublicAccount> acc_;
  std::shared_ptr<const Services> services_;
  std::shared_ptr<PrevTxCache> cache_;
};

// A signed payment and what its confirmation shows.
struct Payment {
  BuiltTx tx;
  std::string to;
  std::vector<Utxo> coins;         // the inputs, in order
  std::uint32_t change_index = 0;  // chain 1 index of output 1 when tx.change > 0
  double rate = 0;                 // the rate chosen, sat/vB
};

// A broadcast of a signed payment.
class SendTask {
 public:
  // The backend's id for the transaction, which is the one computed here.
  // Throws ValueError quoting the backend's words for a rejection,
  // AnswerError for a reply whose "txid" is not 64 hexadecimal digits,
  // ValueError (verify_broadcast_txid) for another transaction's id, and
  // whatever else broadcast throws.
  Txid operator()() const;

 private:
  friend class Session;
  SendTask(std::string hex, std::string txid, std::shared_ptr<const Services> services)
      : hex_(std::move(hex)), txid_(std::move(txid)), services_(std::move(services)) {}
  std::string hex_;
  std::string txid_;  // computed locally when signing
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
  // check a password again. Throws ValueError for a wrong password, a file
  // that is gone, damaged (a box or secret lacking a member) or no longer
  // JSON; a failure to read the file passes through as its own type.
  WalletSecret read_secret(std::string_view password) const;

  // create's checks, in create's order and with its messages, without
  // sealing anything: setup runs them before asking for the backup check.
  static void check_setup(std::string_view typed_phrase, std::string_view password, std::string_view repeat);

  // Re-seals the secret in the wallet file under fresh, with a new salt and
  // nonce. Throws ValueError("La contraseña debe tener 8+ caracteres y
  // coincidir") for a new password that create would refuse, then what
  // read_secret throws for current ("Contraseña incorrecta"), then a write
  // failure as save_wallet throws it. On any failure the old file stays
  // whole and current stays the password.
  void change_password(std::string_view current, std::string_view fresh, std::string_view repeat) const;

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
  // (the index is set either way).
  std::optional<std::string> show_receive(std::uint32_t i);
  // The highest receive index the next scan is sure to watch: "next"[0] of
  // the last state (0 before any) + GAP - 1. "Nueva dirección" stops there,
  // since a payment to an address past it would never be seen.
  std::uint32_t receive_limit() const;

  // --- Refreshing ---

  // The work of a refresh for the open account, or nothing while locked.
  // Each task gets the next number.
  std::optional<RefreshTask> refresh_task();
  // Keeps a refresh's result: the state always (also while locked), the fee
  // estimates when usable, and ends the pending payments it settles. A
  // result older than one already applied is dropped (false): a slow early
  // refresh must not bring back coins a later one saw spent.
  bool apply(const Snapshot& s);
  // The state of the last completed refresh, or nothing before the first.
  const std::optional<WalletState>& state() const { return state_; }
  // The last usable fee estimates, or nothing.
  const std::optional<FeeEstimates>& fees() const { return fees_; }

  // --- Paying ---

  // The coins a payment may spend and the balance shows: the last state's,
  // less those pending payments spent, plus their change. Empty before the
  // first refresh.
  std::vector<Utxo> spendable() const;
  // balance_of(spendable()); what the window shows.
  Balance balance() const;

  // Nothing when no refresh has completed yet or the wallet is locked.
  // Otherwise refuses while a broadcast is in flight, then reads the rate
  // ("Indica una comisión (sat/vB)" when empty), then the amount (0 when
  // form.all), then refuses a rate outside 1..2000 ("Comisión inválida"),
  // then plans with spendable() and the change index after the highest used
  // or pending one. Throws ValueError with the user's message for every
  // refusal, plan_tx's too. Signs nothing.
  std::optional<PaymentPlan> plan_payment(const PaymentForm& form) const;
  // The check of the plan's coins, or nothing while locked.
  std::optional<CoinCheckTask> check_task(const PaymentPlan& plan) const;
  // Signs a checked plan; nothing while locked (locked during the check).
  // Throws ValueError for a change address that does not decode.
  std::optional<Payment> sign_payment(const CheckedPlan& checked) const;
  // The broadcast of a signed payment, to run on any thread. From here until
  // sent or broadcast_failed, sending() is true and plan_payment refuses.
  SendTask send_task(const Payment& p);
  bool sending() const { return sending_; }
  // After a checked broadcast of p, answered with txid: p's coins count as
  // spent and its change as ours until a refresh shows txid (or
  // PendingSpends::UNSEEN_LIMIT passes); an earlier pending payment spending
  // any of p's coins is dropped (p replaces it). Ends sending().
  void sent(const Payment& p, const Txid& txid);
  // After a broadcast that failed or was not this transaction: ends
  // sending(); nothing is marked pending.
  void broadcast_failed() { sending_ = false; }

  // The explorer's web page for a transaction.
  std::string tx_page_url(const std::string& txid) const;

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
  std::uint64_t refreshes_started_ = 0;
  std::uint64_t last_applied_ = 0;
  PendingSpends pending_;
  bool sending_ = false;
  // Previous transactions, checked against their txid; kept for the
  // Session's life (a transaction never changes) and shared with tasks.
  std::shared_ptr<PrevTxCache> prev_txs_ = std::make_shared<PrevTxCache>();
};

}  // namespace wallet
