// Labels reach the store typed by the user or read from a file someone else
// wrote: each is made plain one-line text of bounded length on the way in,
// so that what is shown and exported never holds more than a label should.
#include "wallet_core/book/labels.h"

#include <utility>

#include <utf8proc.h>

#include "wallet_core/errors.h"
#include "wallet_core/secrets/wallet_file.h"
#include "wallet_core/utf8.h"

namespace wallet {
namespace {

// What a JSON entry costs besides its reference and label: member names,
// separators, the type.
constexpr std::size_t kEntryOverhead = 64;

// Characters that would break a label onto several lines.
bool breaks_line(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// Format characters (Unicode category Cf): direction marks, embeddings,
// overrides and isolates that make a label (or the text beside it) read in
// another order than it is written, and invisible ones (zero-width
// characters, soft hyphen, tag characters) that make two labels that look
// alike differ.
bool invisible(char32_t c) { return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_CF; }

// Combining marks (Mn, Mc, Me): a few belong to a letter; dozens stacked on
// one spill over the text around it.
bool combining(char32_t c) {
  const utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME;
}

std::size_t cost(std::string_view ref, const std::string& label) {
  return kEntryOverhead + ref.size() + (label.empty() ? 0 : dump_json(Json(label)).size());
}

// Sets or removes map[key] = label, charging the store for the change.
template <class Map, class Key, class Charge>
void put(Map& map, const Key& key, std::string_view ref, std::string_view text, Charge charge) {
  std::string label = clean_label(text);
  const auto it = map.find(key);
  const std::size_t before = it == map.end() ? 0 : cost(ref, it->second);
  const std::size_t after = label.empty() ? 0 : cost(ref, label);
  charge(before, after);
  if (label.empty()) {
    if (it != map.end()) map.erase(it);
  } else {
    map[key] = std::move(label);
  }
}

[[noreturn]] void damaged(const std::string& why) {
  throw SealedDocError("las etiquetas guardadas no son válidas (" + why + ")");
}

std::string string_member(const Json& e, const char* name) {
  const auto it = e.find(name);
  if (it == e.end() || !it->is_string()) damaged(std::string("falta \"") + name + "\" o no es texto");
  return it->get<std::string>();
}

}  // namespace

std::string clean_label(std::string_view text, bool* cut) {
  std::string out;
  std::size_t kept = 0;  // code points in out
  std::size_t end = 0;   // out's length without trailing blanks
  std::size_t marks = 0;  // combining marks kept on the last base character
  bool was_cut = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_code_point(text, i);
    if (invisible(c)) continue;
    if (breaks_line(c)) c = U' ';
    if (combining(c)) {
      if (marks == MAX_MARKS) continue;
      ++marks;
    } else {
      marks = 0;
    }
    if (c == U' ' && kept == 0) continue;  // leading blanks
    if (kept == MAX_LABEL) {
      // Only blanks may follow without the label counting as cut.
      if (c != U' ') was_cut = true;
      if (was_cut) break;
      continue;
    }
    append_utf8(out, c);
    ++kept;
    if (c != U' ') end = out.size();
  }
  out.resize(end);
  if (cut) *cut = was_cut;
  return out;
}

std::string LabelStore::tx(const Txid& txid) const {
  const auto it = txs_.find(txid);
  return it == txs_.end() ? std::string() : it->second;
}

std::string LabelStore::addr(const std::string& address) const {
  const auto it = addrs_.find(address);
  return it == addrs_.end() ? std::string() : it->second;
}

std::string LabelStore::output(const Outpoint& coin) const {
  const auto it = outputs_.find(coin);
  return it == outputs_.end() ? std::string() : it->second;
}

void LabelStore::charge(std::size_t before, std::size_t after) {
  const std::size_t next = text_ - before + after;
  if (after > before && next > MAX_TEXT)
    throw ValueError("Hay demasiadas etiquetas guardadas; borra alguna antes de añadir más.");
  text_ = next;
}

void LabelStore::set_tx(const Txid& txid, std::string_view text) {
  put(txs_, txid, std::string_view(txid.hex()), text, [this](std::size_t b, std::size_t a) { charge(b, a); });
}

void LabelStore::set_addr(const std::string& address, std::string_view text) {
  put(addrs_, address, address, text, [this](std::size_t b, std::size_t a) { charge(b, a); });
}

void LabelStore::set_output(const Outpoint& coin, std::string_view text) {
  const std::string ref = coin.text();
  put(outputs_, coin, ref, text, [this](std::size_t b, std::size_t a) { charge(b, a); });
}

void LabelStore::set_frozen(const Outpoint& coin, bool frozen) {
  const bool was = frozen_.count(coin) != 0;
  if (was == frozen) return;
  const std::size_t c = kEntryOverhead + coin.text().size();
  charge(was ? c : 0, frozen ? c : 0);
  if (frozen)
    frozen_.insert(coin);
  else
    frozen_.erase(coin);
}

Json LabelStore::to_json() const {
  Json list = Json::array();
  for (const auto& [txid, label] : txs_) list.push_back(Json{{"type", "tx"}, {"ref", txid.hex()}, {"label", label}});
  for (const auto& [address, label] : addrs_)
    list.push_back(Json{{"type", "addr"}, {"ref", address}, {"label", label}});
  // Every labelled or frozen coin once, in outpoint order.
  std::set<Outpoint> coins(frozen_);
  for (const auto& entry : outputs_) coins.insert(entry.first);
  for (const Outpoint& coin : coins) {
    Json e = {{"type", "output"}, {"ref", coin.text()}};
    if (const auto it = outputs_.find(coin); it != outputs_.end()) e["label"] = it->second;
    e["spendable"] = !frozen(coin);
    list.push_back(std::move(e));
  }
  return Json{{"v", 1}, {"labels", std::move(list)}};
}

LabelStore LabelStore::from_json(const Json& doc) {
  if (!doc.is_object() || doc.value("v", Json()) != Json(1)) damaged("versión desconocida");
  const auto list = doc.find("labels");
  if (list == doc.end() || !list->is_array()) damaged("\"labels\" no es una lista");
  LabelStore s;
  try {
    for (const Json& e : *list) {
      if (!e.is_object()) damaged("una entrada no es un objeto");
      const std::string type = string_member(e, "type"), ref = string_member(e, "ref");
      const auto label = e.find("label");
      if (label != e.end() && !label->is_string()) damaged("una etiqueta no es texto");
      const std::string text = label == e.end() ? std::string() : label->get<std::string>();
      if (type == "tx") {
        const std::optional<Txid> txid = Txid::from_hex(ref);
        if (!txid) damaged("identificador de transacción no válido");
        s.set_tx(*txid, text);
      } else if (type == "addr") {
        s.set_addr(ref, text);
      } else if (type == "output") {
        const std::optional<Outpoint> coin = Outpoint::from_text(ref);
        if (!coin) damaged("moneda no válida");
        const auto spendable = e.find("spendable");
        if (spendable == e.end() || !spendable->is_boolean()) damaged("falta \"spendable\"");
        s.set_output(*coin, text);
        s.set_frozen(*coin, !spendable->get<bool>());
      } else {
        damaged("tipo desconocido");
      }
    }
  } catch (const SealedDocError&) {
    throw;
  } catch (const ValueError&) {
    damaged("pasan del tamaño máximo");
  }
  return s;
}

std::filesystem::path LABELS_FILE() { return DATA_DIR() / "labels.json"; }

LabelStore load_labels(const SealKey& key) {
  const std::optional<Json> doc = load_document(LABELS_FILE(), key, MAX_LABELS_FILE);
  return doc ? LabelStore::from_json(*doc) : LabelStore{};
}

void save_labels(const SealKey& key, const LabelStore& store) { save_document(LABELS_FILE(), key, store.to_json()); }

}  // namespace wallet
