// Raw previous transactions. The txid is the double SHA-256 of the bytes, so
// once the hash matches, nothing the service said about them can be false.
#include "wallet_core/remote/prev_tx.h"

#include <optional>
#include <string_view>
#include <utility>

#include "wallet_core/errors.h"
#include "wallet_core/remote/http_client.h"

namespace wallet {
namespace {

bool is_hex_txid(const std::string& s) { return s.size() == 64 && bitcoin::is_hex(s); }

// A plain-text GET: the explorer answers raw transactions as hex text, not
// JSON. Same transport and headers as request_json, bounded as a raw transaction.
std::string get_text(const std::string& url, const Endpoints& ep) {
  detail::HttpReply reply = detail::http_exchange(url, std::nullopt, ep.http(ANSWER_RAW_TX));
  if (reply.status < 200 || reply.status > 299)
    throw HttpError(reply.status, std::move(reply.reason), std::move(reply.body));
  return std::move(reply.body);
}

// Hex text (surrounding white space allowed) to a parsed transaction.
// Throws AnswerError: what the service sent is no transaction at all.
bitcoin::Transaction parse_hex(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) throw AnswerError("Respuesta del servicio no válida: transacción vacía");
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  try {
    return bitcoin::parse(bitcoin::from_hex(text));
  } catch (const std::exception& e) {
    throw AnswerError(std::string("Respuesta del servicio no válida: la transacción no se puede leer (") + e.what() +
                      ")");
  }
}

bitcoin::Transaction from_backend(const std::string& txid, const Endpoints& ep) {
  const Json answer = request_json(ep.api + "?action=tx&txid=" + txid, std::nullopt, ep, ANSWER_RAW_TX);
  if (!answer.is_object()) throw AnswerError("Respuesta del servicio no válida: se esperaba un objeto");
  const auto hex = answer.find("hex");
  if (hex == answer.end() || !hex->is_string()) throw AnswerError("Respuesta del servicio no válida: falta \"hex\"");
  return parse_hex(hex->get_ref<const std::string&>());
}

// The one proof that a transaction is the one asked for.
void check_hash(const bitcoin::Transaction& tx, const std::string& txid) {
  if (bitcoin::txid(tx) != txid)
    throw ValueError(
        "El servicio ha dado datos erróneos: la transacción recibida no corresponde al "
        "identificador " +
        txid + ". No se ha firmado nada.");
}

}  // namespace

bitcoin::Transaction fetch_prev_tx(const std::string& txid_text, const Endpoints& ep) {
  // Checked before it goes into a URL: only hex digits reach the services.
  if (!is_hex_txid(txid_text)) throw ValueError("Identificador de transacción no válido");
  const std::string txid = bitcoin::ascii_lower(txid_text);
  std::optional<bitcoin::Transaction> tx;
  try {
    tx = from_backend(txid, ep);
  } catch (const std::exception&) {
    // Any backend failure sends the question to the explorer; only the
    // explorer's own failure reaches the caller.
  }
  if (!tx) tx = parse_hex(get_text(ep.esplora + "/tx/" + txid + "/hex", ep));
  check_hash(*tx, txid);
  return std::move(*tx);
}

std::size_t kept_size(const bitcoin::Transaction& tx) {
  std::size_t n = sizeof(bitcoin::Transaction);
  for (const auto& in : tx.inputs) {
    n += sizeof(bitcoin::TxIn) + in.script_sig.capacity();
    for (const auto& item : in.witness) n += sizeof(bitcoin::Bytes) + item.capacity();
  }
  for (const auto& out : tx.outputs) n += sizeof(bitcoin::TxOut) + out.script.capacity();
  return n;
}

std::shared_ptr<const bitcoin::Transaction> PrevTxCache::store(const std::string& txid,
                                                                std::shared_ptr<const bitcoin::Transaction> tx,
                                                                bool own) {
  const std::size_t bytes = kept_size(*tx);
  std::lock_guard lock(m_);
  // Another thread may have stored it meanwhile; both copies are the same
  // transaction, since both hash to txid.
  if (const auto it = txs_.find(txid); it != txs_.end()) {
    if (own && !it->second.own) {
      used_.erase(it->second.used);
      fetched_bytes_ -= it->second.bytes;
      own_bytes_ += it->second.bytes;
      it->second.own = true;
    }
    return it->second.tx;
  }
  if (!own && bytes > max_bytes_) return tx;  // handed over, never kept
  Entry e{tx, bytes, own, {}};
  if (own) {
    own_bytes_ += bytes;
  } else {
    used_.push_front(txid);
    e.used = used_.begin();
    fetched_bytes_ += bytes;
  }
  txs_.emplace(txid, std::move(e));
  while (!used_.empty() && (used_.size() > max_entries_ || fetched_bytes_ > max_bytes_)) {
    const auto last = txs_.find(used_.back());
    fetched_bytes_ -= last->second.bytes;
    txs_.erase(last);
    used_.pop_back();
  }
  return tx;
}

std::shared_ptr<const bitcoin::Transaction> PrevTxCache::get(const std::string& txid, const Endpoints& ep) {
  if (auto hit = find(txid)) return hit;
  return store(bitcoin::ascii_lower(txid), std::make_shared<const bitcoin::Transaction>(fetch_prev_tx(txid, ep)),
               false);
}

std::shared_ptr<const bitcoin::Transaction> PrevTxCache::get(const std::string& txid_text, const Fetch& fetch) {
  if (!is_hex_txid(txid_text)) throw ValueError("Identificador de transacción no válido");
  const std::string txid = bitcoin::ascii_lower(txid_text);
  if (auto hit = find(txid)) return hit;
  auto tx = std::make_shared<const bitcoin::Transaction>(fetch(txid));
  check_hash(*tx, txid);
  return store(txid, std::move(tx), false);
}

void PrevTxCache::put(bitcoin::Transaction tx) {
  const std::string id = bitcoin::txid(tx);
  store(id, std::make_shared<const bitcoin::Transaction>(std::move(tx)), true);
}

std::shared_ptr<const bitcoin::Transaction> PrevTxCache::find(const std::string& txid) const {
  std::lock_guard lock(m_);
  const auto it = txs_.find(bitcoin::ascii_lower(txid));
  if (it == txs_.end()) return nullptr;
  if (!it->second.own) used_.splice(used_.begin(), used_, it->second.used);  // used now
  return it->second.tx;
}

std::size_t PrevTxCache::size() const {
  std::lock_guard lock(m_);
  return txs_.size();
}

std::size_t PrevTxCache::bytes() const {
  std::lock_guard lock(m_);
  return fetched_bytes_ + own_bytes_;
}

}  // namespace wallet
