// Replacing a payment of ours that is still unconfirmed: speeding it up to a
// higher fee rate, or cancelling it by paying its inputs back to ourselves.
// Both follow the replacement rules of current nodes, so that the network
// takes the replacement instead of refusing it for "insufficient fee", and
// never pay above MAX_FEE_RATE, whatever the services say hangs on the
// payment. Planning and signing are apart so that coins added to a speed-up
// are checked against their previous transactions in between.
// Pure functions over checked data (stuck_payment.h reads the original from
// the chain's own bytes); safe from any thread, reading only the account.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bitcoin/transaction.h"
#include "wallet_core/keys/keys.h"
#include "wallet_core/keys/public_account.h"
#include "wallet_core/records.h"
#include "wallet_core/txid.h"

namespace wallet {

// What a replacement must add on top of what it evicts, per vbyte of its own
// size: the incremental relay fee of nodes with default settings.
inline constexpr std::int64_t INCREMENTAL_RELAY_RATE = 1;  // sat/vB

// Where an output of ours sits in the account: (chain, index).
using KeyPosition = std::pair<Chain, std::uint32_t>;

// An unconfirmed payment of ours as its own bytes say it is.
struct StuckPayment {
  Txid txid;
  bitcoin::Transaction tx;
  std::vector<Utxo> coins;  // what each input spends, in input order; all ours
  std::int64_t fee = 0;     // inputs minus outputs
  std::int64_t vsize = 0;   // of the transaction as broadcast
  // Per output: our key position when it pays one of our addresses. A
  // chain-1 output is the change the fee may be taken from.
  std::vector<std::optional<KeyPosition>> ours;
  // Unconfirmed transactions spending its outputs (and theirs), which a
  // replacement evicts and must outbid; none of them is a payment of ours.
  // Only the services vouch for them.
  std::int64_t descendant_fees = 0;
  std::size_t descendants = 0;
  // True when this computer's record of its payments holds it (then tx is
  // the recorded bytes): the user saw its outputs when it was made.
  bool recorded = false;
};

enum class BumpKind { speed_up, cancel };

// How the replacement pays its higher fee, for the confirmation.
enum class FeeSource {
  change,           // taken from the change output
  change_dropped,   // the change, too small to keep, went to the fee entirely
  coins_added,      // confirmed coins added, with a change output
  payment_reduced,  // no change: the single payment output pays it (send-all)
  cancelled,        // the inputs paid back to one change address of ours
};

// One output of a replacement as the confirmation lists it.
struct ShownOutput {
  std::string address;  // output_address of its script
  std::int64_t value = 0;
  std::optional<KeyPosition> ours;  // set when it pays one of our addresses
  bool operator==(const ShownOutput&) const = default;
};

// A replacement decided, not yet signed: the coins it spends and the outputs
// it pays. Only plan_speed_up and plan_cancel make one.
struct ReplacementPlan {
  BumpKind kind = BumpKind::speed_up;
  FeeSource source = FeeSource::change;
  double rate = 0;          // the rate chosen, sat/vB
  std::vector<Utxo> coins;  // the original's inputs, then those added
  std::vector<Utxo> added;  // confirmed coins added: check them before signing
  std::vector<bitcoin::TxOut> outputs;
  std::vector<std::optional<KeyPosition>> ours;  // per output, as StuckPayment::ours
  std::optional<std::size_t> change_at;          // the output that is our change or refund
  std::int64_t change_before = 0;                // the original's change, 0 without one
  std::int64_t payment_before = 0;               // what the original's other outputs paid in all
  // The part of the fee there only to outbid the descendants: the fee less
  // what the same transaction would owe without them.
  std::int64_t outbid_fees = 0;
};

// A signed replacement and what the user confirms.
struct Replacement {
  BumpKind kind = BumpKind::speed_up;
  FeeSource source = FeeSource::change;
  Txid replaces;
  bool recorded = false;  // StuckPayment::recorded of the original
  BuiltTx tx;             // vsize is the signed transaction's true one
  std::int64_t old_fee = 0;
  std::int64_t old_vsize = 0;
  // What else it evicts (StuckPayment::descendants) and the part of the fee
  // that outbids it: shown, since they rest on the services' word about
  // transactions that are not ours.
  std::int64_t evicted_fees = 0;
  std::size_t evicted = 0;
  std::int64_t outbid_fees = 0;
  std::vector<Utxo> coins;           // its inputs in order: the original's, then those added
  std::vector<Utxo> added;           // the confirmed coins added
  std::int64_t change_before = 0;    // the original's change, 0 without one
  std::int64_t payment_before = 0;   // what the original's payment outputs paid in all
  std::optional<Utxo> change_coin;   // the replacement's change or refund output, ours
  std::vector<ShownOutput> outputs;  // every output of the signed transaction, in order
};

// fee * 1000 / vsize rounded down: the whole sat/kvB nodes compare rates in.
std::int64_t rate_per_kvb(std::int64_t fee, std::int64_t vsize);

// True for a history row that may be replaced: unconfirmed and money out.
bool replaceable(const HistoryEntry& h);

// The rate the speed-up dialog starts from: the higher of the original's rate
// + 1 and fast (when known), to one decimal, within 1..MAX_FEE_RATE.
double preset_rate(const StuckPayment& s, std::optional<double> fast);

// The original with its fee raised to rate (sat/vB): every input and payment
// output kept; the fee comes from the change, else from confirmed coins of
// `coins` added largest first with a change output to our change address at
// change_index (the original's change grows instead, when it has one), else,
// for a payment with no change and a single output, from that output. The fee
// is the highest of rate x size, the original's fee and descendant_fees plus
// INCREMENTAL_RELAY_RATE x size, and what makes the rate strictly higher in
// sat/kvB. Throws ValueError (Spanish) for a rate outside the bounds or not
// above the original's, for a fee those rules make higher than MAX_FEE_RATE
// x size, and when nothing can pay the fee.
ReplacementPlan plan_speed_up(const PublicAccount& acc, const StuckPayment& s, const std::vector<Utxo>& coins,
                              double rate, std::uint32_t change_index);

// Spends the original's inputs to our change address at change_index alone,
// at rate, under the same fee rules. Throws ValueError as plan_speed_up does,
// and when what is left after the fee would be dust.
ReplacementPlan plan_cancel(const PublicAccount& acc, const StuckPayment& s, double rate, std::uint32_t change_index);

// Signs plan (made for s) with the account's keys. The coins in plan.added
// must have been checked against their previous transactions: their values
// are what the signatures commit to. Throws std::logic_error if the signed
// transaction broke a replacement rule at its true size.
Replacement sign_replacement(const Account& acc, const StuckPayment& s, const ReplacementPlan& plan);

}  // namespace wallet
