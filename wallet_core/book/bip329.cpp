// A label file may come from anywhere: every line is parsed within bounds and
// checked whole before anything of the file is used, so a file is taken
// entirely or not at all.
#include "wallet_core/book/bip329.h"

#include <cctype>
#include <utility>

#include "wallet_core/errors.h"
#include "wallet_core/remote/bounded_json.h"

namespace wallet {
namespace {

// A line's JSON: a flat object, perhaps with BIP-329's optional extras
// (heights, rates) a level or two deep.
constexpr AnswerLimit kLineLimit{MAX_LABEL_LINE, 4096, 8};

class BadLine : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The key origin in one canonical form: "wpkh([" fingerprint in lower case,
// the path with "'" for hardened steps, "])". Nothing for any other shape:
// such an origin cannot be this wallet's.
std::optional<std::string> canonical_origin(std::string_view o) {
  constexpr std::string_view head = "wpkh([", tail = "])";
  if (o.size() < head.size() + 8 + tail.size() || o.substr(0, head.size()) != head ||
      o.substr(o.size() - tail.size()) != tail)
    return std::nullopt;
  std::string_view body = o.substr(head.size(), o.size() - head.size() - tail.size());
  std::string out(head);
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = body[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  body.remove_prefix(8);
  while (!body.empty()) {
    if (body[0] != '/') return std::nullopt;
    body.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < body.size() && std::isdigit(static_cast<unsigned char>(body[digits]))) ++digits;
    if (digits == 0 || digits > 10) return std::nullopt;
    out += '/';
    out += body.substr(0, digits);
    body.remove_prefix(digits);
    if (!body.empty() && (body[0] == '\'' || body[0] == 'h' || body[0] == 'H')) {
      out += '\'';
      body.remove_prefix(1);
    }
  }
  return out + std::string(tail);
}

// A text member, or nothing when absent (or null). Throws BadLine when it is
// of another type.
std::optional<std::string> text_member(const Json& obj, const char* name) {
  const auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw BadLine(std::string("\"") + name + "\" no es texto");
  return it->get<std::string>();
}

// Bech32 addresses may be written in upper case (QR codes do); the wallet
// keeps its own in lower case.
std::string address_key(std::string ref) {
  if (ref.size() > 3 && (ref[0] == 'b' || ref[0] == 'B') && (ref[1] == 'c' || ref[1] == 'C') && ref[2] == '1')
    for (char& c : ref) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ref;
}

enum class Verdict { take, unknown_type, other_wallet };

// Reads one line into change. Throws BadLine with why it is malformed.
Verdict read_line(std::string_view line, const LabelScope& scope, const std::string& origin, LabelChange& change,
                  bool& cut) {
  if (line.size() > MAX_LABEL_LINE) throw BadLine("es demasiado larga");
  Json obj;
  try {
    obj = parse_answer(line, kLineLimit);
  } catch (const ValueError&) {
    throw BadLine("no es JSON válido");
  }
  if (!obj.is_object()) throw BadLine("no es un objeto JSON");
  const std::optional<std::string> type = text_member(obj, "type");
  const std::optional<std::string> ref = text_member(obj, "ref");
  if (!type) throw BadLine("falta \"type\"");
  if (!ref) throw BadLine("falta \"ref\"");
  if (*type != "tx" && *type != "addr" && *type != "output") return Verdict::unknown_type;

  const std::optional<std::string> label = text_member(obj, "label");
  const std::optional<std::string> their_origin = text_member(obj, "origin");
  std::optional<bool> spendable;
  if (*type == "output")
    if (const auto it = obj.find("spendable"); it != obj.end() && !it->is_null()) {
      if (!it->is_boolean()) throw BadLine("\"spendable\" no es true ni false");
      spendable = it->get<bool>();
    }

  bool ours = true;
  if (*type == "tx") {
    const std::optional<Txid> txid = Txid::from_hex(*ref);
    if (!txid) throw BadLine("\"ref\" no es el identificador de una transacción");
    change.ref = *txid;
    ours = scope.knows_tx(*txid);
  } else if (*type == "output") {
    const std::optional<Outpoint> coin = Outpoint::from_text(*ref);
    if (!coin) throw BadLine("\"ref\" no es una salida (\"txid:n\")");
    change.ref = *coin;
    ours = scope.knows_tx(coin->txid);
  } else {
    std::string address = address_key(*ref);
    ours = scope.owns_address(address);
    change.ref = std::move(address);
  }
  if (their_origin && canonical_origin(*their_origin) != canonical_origin(origin)) ours = false;
  if (!ours) return Verdict::other_wallet;

  if (label) change.label = clean_label(*label, &cut);
  change.spendable = spendable;
  return Verdict::take;
}

}  // namespace

std::string bip329_export(const LabelStore& store, const std::string& origin) {
  std::string out;
  const Json doc = store.to_json();
  for (Json line : doc.at("labels")) {
    if (line.at("type") == "tx") line["origin"] = origin;
    out += dump_json(line);
    out += '\n';
  }
  return out;
}

LabelImport bip329_read(std::string_view text, const LabelScope& scope) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
  LabelImport out;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    LabelChange change{Txid{}, std::nullopt, std::nullopt};
    bool cut = false;
    Verdict v;
    try {
      v = read_line(line, scope, scope.origin, change, cut);
    } catch (const BadLine& e) {
      throw ValueError("La línea " + std::to_string(number) + " del archivo no es válida: " + e.what() +
                       ". No se ha importado ninguna etiqueta.");
    }
    if (v == Verdict::unknown_type) {
      ++out.unknown_type;
    } else if (v == Verdict::other_wallet) {
      ++out.other_wallet;
    } else {
      out.cut += cut ? 1 : 0;
      out.changes.push_back(std::move(change));
    }
  }
  return out;
}

LabelStore bip329_apply(LabelStore store, const LabelImport& import) {
  for (const LabelChange& c : import.changes) {
    if (const Txid* txid = std::get_if<Txid>(&c.ref)) {
      if (c.label) store.set_tx(*txid, *c.label);
    } else if (const std::string* address = std::get_if<std::string>(&c.ref)) {
      if (c.label) store.set_addr(*address, *c.label);
    } else {
      const Outpoint& coin = std::get<Outpoint>(c.ref);
      if (c.label) store.set_output(coin, *c.label);
      if (c.spendable) store.set_frozen(coin, !*c.spendable);
    }
  }
  return store;
}

}  // namespace wallet
