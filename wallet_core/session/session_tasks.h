// The values a Session hands out and takes back: what a refresh shows, a
// payment from plan to signature, and the tasks that do the slow steps. A
// task holds only what it needs, runs on any thread and never touches the
// Session; its result comes back to the Session's thread (apply,
// sign_payment, sign_replacement, sent). The cache of previous transactions
// is the one thing tasks share; it locks itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bitcoin/transaction.h"
#include "wallet_core/book/bip329.h"
#include "wallet_core/book/labels.h"
#include "wallet_core/fee_estimates.h"
#include "wallet_core/keys/public_account.h"
#include "wallet_core/paying/balance.h"
#include "wallet_core/paying/fee_bump.h"
#include "wallet_core/paying/tx_builder.h"
#include "wallet_core/records.h"
#include "wallet_core/remote/prev_tx.h"
#include "wallet_core/remote/receipts.h"
#include "wallet_core/remote/scan_ahead.h"
#include "wallet_core/remote/services_seam.h"
#include "wallet_core/txid.h"

namespace wallet {

// What a completed refresh shows.
struct Snapshot {
  WalletState state;
  Receipts receipts;                 // which of the wallet's addresses each transaction paid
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

// A refresh: synchronisation and the fee estimates, their requests in flight
// together (scan_ahead.h), within one scope (refresh_scope.h). Runs on the
// calling thread and threads of its own, all joined before it returns.
class RefreshTask {
 public:
  // Throws whatever sync or fees throw (network, HTTP, answer shape), the
  // scan's failure first, as when the fees were asked after it; a fee answer
  // that is not the four numbers is reported in the Snapshot instead.
  Snapshot operator()() const;

 private:
  friend class Session;
  RefreshTask(std::shared_ptr<const PublicAccount> acc, std::shared_ptr<const Services> services, std::uint64_t number,
              ScanHint hint)
      : acc_(std::move(acc)),
        services_(std::move(services)),
        number_(number),
        started_(std::chrono::steady_clock::now()),
        hint_(std::move(hint)) {}
  // Only the account's public side: a lock while the task runs leaves no
  // private key alive.
  std::shared_ptr<const PublicAccount> acc_;
  std::shared_ptr<const Services> services_;
  std::uint64_t number_;
  std::chrono::steady_clock::time_point started_;
  ScanHint hint_;  // "next" of the last state: where the scan starts
};

// The send form as typed, already trimmed by whoever read it.
struct PaymentForm {
  std::string to;          // destination address
  std::string amount;      // BTC; not read when `all`
  bool all = false;        // send every coin, less the fee
  std::string fee;         // a rate in sat/vB (the first word of the fee box)
  std::string label = {};  // what the payment is for ("Concepto"); may be empty
};

// A payment decided from the form, not yet checked nor signed.
struct PaymentPlan {
  TxPlan plan;                     // coins (in input order), amount, fee, change
  std::string to;                  // destination as typed, trimmed
  double rate = 0;                 // the rate chosen, sat/vB
  std::uint32_t change_index = 0;  // on chain 1; used only with change
  std::string label;               // the payment's label once sent (clean_label'd), or empty
  bool chosen = false;             // paid from exactly the coins the user chose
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

// A signed payment or replacement: what goes to the network, and what the
// session counts once it has gone.
struct Payment {
  BuiltTx tx;
  std::string to;
  std::vector<Utxo> coins;         // the inputs, in order
  std::uint32_t change_index = 0;  // chain 1 index of the change output when tx.change > 0
  double rate = 0;                 // the rate chosen, sat/vB
  std::string label;               // given to the transaction once sent; may be empty
};

// How a broadcast ended, for Session::sent. Made by SendTask only.
struct SendOutcome {
  Payment payment;
  std::uint64_t ticket = 0;    // which send this was (Session::send_task)
  std::optional<Txid> txid;    // set when the network took this very transaction
  std::exception_ptr failure;  // set otherwise: what the broadcast or its check threw
};

// The broadcast of a signed payment or replacement, with the check of the id
// the service answers.
class SendTask {
 public:
  // Never throws: the outcome carries the backend's id for the transaction
  // when it is the one computed here, or else the failure: ValueError
  // quoting the backend's words for a rejection, AnswerError for a reply
  // whose "txid" is not 64 hexadecimal digits, ValueError
  // (verify_broadcast_txid) for another transaction's id, and whatever else
  // broadcast throws.
  SendOutcome operator()() const noexcept;

 private:
  friend class Session;
  SendTask(Payment p, std::uint64_t ticket, std::shared_ptr<const Services> services)
      : payment_(std::move(p)), ticket_(ticket), services_(std::move(services)) {}
  Payment payment_;
  std::uint64_t ticket_;
  std::shared_ptr<const Services> services_;
};

// What Session::sent reports of a payment that went out.
struct Sent {
  Txid txid;
  // Empty, or a line for the user when the payment could not be kept in
  // this computer's record (it went out all the same).
  std::string note;
};

// The reading of a stuck payment before it is replaced (stuck_payment.h),
// through the session's services and its cache of checked transactions.
class StuckTask {
 public:
  // The payment as its bytes say. Taken from this computer's record when it
  // is there; otherwise from the services, and then refused (ValueError)
  // unless every input carries this wallet's signature. Throws what
  // read_stuck_payment throws, fetching failures included.
  StuckPayment operator()() const;

 private:
  friend class Session;
  StuckTask(Txid txid, WalletState st, std::optional<bitcoin::Transaction> recorded,
            std::shared_ptr<const PublicAccount> acc, std::shared_ptr<const Services> services,
            std::shared_ptr<PrevTxCache> cache)
      : txid_(txid),
        st_(std::move(st)),
        recorded_(std::move(recorded)),
        acc_(std::move(acc)),
        services_(std::move(services)),
        cache_(std::move(cache)) {}
  Txid txid_;
  WalletState st_;
  std::optional<bitcoin::Transaction> recorded_;
  std::shared_ptr<const PublicAccount> acc_;
  std::shared_ptr<const Services> services_;
  std::shared_ptr<PrevTxCache> cache_;
};

// A replacement plan whose added coins matched the transactions that created
// them. Only ReplacementCheckTask makes one.
class CheckedReplacement {
 public:
  const StuckPayment& stuck() const { return stuck_; }
  const ReplacementPlan& plan() const { return plan_; }

 private:
  friend class ReplacementCheckTask;
  CheckedReplacement(StuckPayment s, ReplacementPlan p) : stuck_(std::move(s)), plan_(std::move(p)) {}
  StuckPayment stuck_;
  ReplacementPlan plan_;
};

// The coins a replacement adds, checked as a payment's are (a network step
// when there are any: run it in the background).
class ReplacementCheckTask {
 public:
  // Throws as CoinCheckTask does.
  CheckedReplacement operator()() const;

 private:
  friend class Session;
  ReplacementCheckTask(StuckPayment s, ReplacementPlan p, std::shared_ptr<const PublicAccount> acc,
                       std::shared_ptr<const Services> services, std::shared_ptr<PrevTxCache> cache)
      : stuck_(std::move(s)),
        plan_(std::move(p)),
        acc_(std::move(acc)),
        services_(std::move(services)),
        cache_(std::move(cache)) {}
  StuckPayment stuck_;
  ReplacementPlan plan_;
  std::shared_ptr<const PublicAccount> acc_;
  std::shared_ptr<const Services> services_;
  std::shared_ptr<PrevTxCache> cache_;
};

// A signed replacement: what its confirmation shows, and the payment that
// takes the same road to broadcast as any other.
struct Bump {
  Replacement r;
  Payment payment;
};

// A BIP-329 import read and counted, not yet taken: the user is told how
// many coins it freezes and thaws, and asked before any is thawed. Only
// Session::plan_label_import makes one.
class LabelImportPlan {
 public:
  const LabelImport& found() const { return found_; }
  // Coins it freezes that are spendable now, and coins frozen now that it
  // makes spendable again.
  std::size_t freezes() const { return freezes_; }
  std::size_t thaws() const { return thaws_; }

 private:
  friend class Session;
  LabelImport found_;
  LabelStore next_;  // the labels once it is taken
  std::size_t freezes_ = 0;
  std::size_t thaws_ = 0;
  std::uint64_t labels_version_ = 0;  // of the labels it was counted against
};

}  // namespace wallet
