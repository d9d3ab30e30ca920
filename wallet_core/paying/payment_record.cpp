// Every entry carries its signed bytes, and what is shown of it (outputs, id)
// must agree with them when read back: a record is either whole or refused.
#include "wallet_core/paying/payment_record.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "bitcoin/address.h"
#include "wallet_core/secrets/wallet_file.h"

namespace wallet {
namespace {

// The one written form of an entry: to_json stores it and prune measures it, so the size bound
// follows what is saved. The inputs are left out because record_of derives them again from hex.
Json entry_json(const RecordedPayment& p) {
  Json outs = Json::array();
  for (const RecordedOutput& o : p.outputs) outs.push_back(Json{{"address", o.address}, {"value", o.value}});
  Json e{{"txid", p.txid.hex()}, {"hex", p.hex},   {"outputs", std::move(outs)},
         {"fee", p.fee},         {"time", p.time}, {"confirmed", p.confirmed}};
  if (p.replaced_by) e["replaced_by"] = p.replaced_by->hex();
  return e;
}

bool shares_a_coin(const RecordedPayment& a, const std::vector<bitcoin::OutPoint>& coins) {
  return std::any_of(a.inputs.begin(), a.inputs.end(), [&](const bitcoin::OutPoint& o) {
    return std::find(coins.begin(), coins.end(), o) != coins.end();
  });
}

// Marked noreturn so that field can end in a call to it without returning a value.
[[noreturn]] void damaged(const std::string& why) {
  throw SealedDocError("el registro de pagos no es válido (" + why + ")");
}

template <class T>
T field(const Json& obj, const char* name) {
  const auto it = obj.find(name);
  if (it == obj.end()) damaged(std::string("falta \"") + name + "\"");
  try {
    return it->get<T>();
  } catch (const Json::exception&) {
    damaged(std::string("\"") + name + "\" no es del tipo esperado");
  }
}

// Rebuilds the entry from its signed bytes through record_of, then holds the stored txid and
// outputs against the result. Fee, time and the confirmed flag cannot be derived from those bytes,
// so they are taken as stored.
RecordedPayment entry_from(const Json& e) {
  if (!e.is_object()) damaged("una entrada no es un objeto");
  const std::optional<Txid> id = Txid::from_hex(field<std::string>(e, "txid"));
  if (!id) damaged("identificador no válido");
  RecordedPayment p;
  try {
    p = record_of(field<std::string>(e, "hex"), field<std::int64_t>(e, "fee"), field<std::int64_t>(e, "time"));
  } catch (const std::invalid_argument&) {
    damaged("una transacción no se puede leer");
  } catch (const bitcoin::TxParseError&) {
    damaged("una transacción no se puede leer");
  }
  if (p.txid != *id) damaged("una transacción no corresponde a su identificador");
  const Json outs = field<Json>(e, "outputs");
  if (!outs.is_array() || outs.size() != p.outputs.size()) damaged("las salidas no corresponden a la transacción");
  for (std::size_t i = 0; i < outs.size(); ++i)
    if (!outs[i].is_object() || field<std::string>(outs[i], "address") != p.outputs[i].address ||
        field<std::int64_t>(outs[i], "value") != p.outputs[i].value)
      damaged("las salidas no corresponden a la transacción");
  p.confirmed = field<bool>(e, "confirmed");
  // A missing key means not replaced; a key that is present must hold a readable id, and the
  // condition assigns it while testing it.
  if (const auto by = e.find("replaced_by"); by != e.end()) {
    if (!by->is_string() || !(p.replaced_by = Txid::from_hex(by->get<std::string>())))
      damaged("\"replaced_by\" no es un identificador válido");
  }
  return p;
}

}  // namespace

// A script without an address still gets a distinct text, so entry_from can compare such outputs
// too.
std::string output_address(const bitcoin::Bytes& script) {
  if (std::optional<std::string> a = bitcoin::script_to_address(script)) return *a;
  return "script " + bitcoin::to_hex(script);
}

// The hex kept is the parsed transaction serialised again, not the caller's text, so upper-case
// input ends up in the same form as any other.
RecordedPayment record_of(const std::string& hex, std::int64_t fee, std::int64_t time) {
  const bitcoin::Transaction tx = bitcoin::parse(bitcoin::from_hex(hex));
  RecordedPayment p;
  p.txid = Txid::of(tx);
  p.hex = bitcoin::to_hex(bitcoin::serialize(tx));
  for (const bitcoin::TxOut& o : tx.outputs) p.outputs.push_back({output_address(o.script), o.value});
  for (const bitcoin::TxIn& in : tx.inputs) p.inputs.push_back(in.prevout);
  p.fee = fee;
  p.time = time;
  return p;
}

// Erasing first moves a payment added again to the end, as the newest. Marking comes before prune
// because pruning shifts the indices mark_replaced works with.
void PaymentRecord::add(RecordedPayment p) {
  std::erase_if(payments_, [&](const RecordedPayment& q) { return q.txid == p.txid; });
  payments_.push_back(std::move(p));
  mark_replaced(payments_.size() - 1);
  prune();
}

// An existing mark is kept, so each entry names its first replacement: if A, B and C spend one
// coin in that order, A points to B and B to C.
void PaymentRecord::mark_replaced(std::size_t end) {
  const RecordedPayment& later = payments_[end];
  for (std::size_t i = 0; i < end; ++i)
    if (!payments_[i].replaced_by && shares_a_coin(payments_[i], later.inputs)) payments_[i].replaced_by = later.txid;
}

// A recorded txid is answered by its own mark, even an empty one. Going on to the coin search
// would match the payment with itself, since it shares all its coins.
std::optional<Txid> PaymentRecord::replacement_of(const Txid& txid, const bitcoin::Transaction& tx) const {
  if (const RecordedPayment* p = find(txid)) return p->replaced_by;
  std::vector<bitcoin::OutPoint> coins;
  for (const bitcoin::TxIn& in : tx.inputs) coins.push_back(in.prevout);
  for (const RecordedPayment& p : payments_)
    if (shares_a_coin(p, coins)) return p.txid;
  return std::nullopt;
}

const RecordedPayment* PaymentRecord::find(const Txid& txid) const {
  const auto it = std::find_if(payments_.begin(), payments_.end(), [&](const auto& p) { return p.txid == txid; });
  return it == payments_.end() ? nullptr : &*it;
}

// The flag only goes from false to true: an entry absent from the history, or unconfirmed there,
// is left as it was.
bool PaymentRecord::settle(const WalletState& state) {
  std::set<Txid> confirmed;
  for (const HistoryEntry& h : state.txs)
    if (h.confirmed) confirmed.insert(h.txid);
  bool changed = false;
  for (RecordedPayment& p : payments_)
    if (!p.confirmed && confirmed.count(p.txid)) changed = p.confirmed = true;
  return changed;
}

// At least one entry stays, even if it alone exceeds MAX_TEXT. The list runs oldest first, so the
// first confirmed entry found is the oldest: with 201 entries and only the third confirmed, the
// third goes; with none confirmed, the first goes.
void PaymentRecord::prune() {
  std::size_t text = 0;
  for (const RecordedPayment& p : payments_) text += dump_json(entry_json(p)).size() + 2;
  while (payments_.size() > 1 && (payments_.size() > MAX_PAYMENTS || text > MAX_TEXT)) {
    auto drop = std::find_if(payments_.begin(), payments_.end(), [](const auto& p) { return p.confirmed; });
    if (drop == payments_.end()) drop = payments_.begin();
    // The sizes are unsigned, so the subtraction is capped to keep text from wrapping round to a
    // huge value.
    text -= std::min(text, dump_json(entry_json(*drop)).size() + 2);
    payments_.erase(drop);
  }
}

Json PaymentRecord::to_json() const {
  Json list = Json::array();
  for (const RecordedPayment& p : payments_) list.push_back(entry_json(p));
  return Json{{"v", 1}, {"payments", std::move(list)}};
}

PaymentRecord PaymentRecord::from_json(const Json& doc) {
  // A missing version reads as null, which differs from 1 and is refused like an unknown one.
  if (!doc.is_object() || doc.value("v", Json()) != Json(1)) damaged("versión desconocida");
  const Json list = field<Json>(doc, "payments");
  if (!list.is_array()) damaged("\"payments\" no es una lista");
  PaymentRecord r;
  for (const Json& e : list) r.payments_.push_back(entry_from(e));
  // Must run upwards, after all entries are loaded: with three sharing a coin, 1 marks 0 and then
  // 2 marks 1. Downwards, 2 would mark both. Marks read from the document are not overwritten.
  for (std::size_t i = 1; i < r.payments_.size(); ++i) r.mark_replaced(i);
  r.prune();
  return r;
}

std::filesystem::path PAYMENTS_FILE() { return DATA_DIR() / "payments.json"; }

// Only an absent file gives an empty record; a damaged one throws, so the caller cannot mistake it
// for having no payments.
PaymentRecord load_payments(const SealKey& key) {
  const std::optional<Json> doc = load_document(PAYMENTS_FILE(), key, MAX_PAYMENTS_FILE);
  return doc ? PaymentRecord::from_json(*doc) : PaymentRecord{};
}

void save_payments(const SealKey& key, const PaymentRecord& record) {
  save_document(PAYMENTS_FILE(), key, record.to_json());
}

}  // namespace wallet
