// The session's side of labels and coin control: the sealed labels file read
// at every unlock and written at every change, what the history and the coin
// list show, the coins chosen for the next payment, and BIP-329 files. The
// labels only describe; whatever goes wrong with their file is told to the
// user and the wallet carries on; the wallet file is never touched here.
#include <algorithm>
#include <filesystem>
#include <utility>

#include "wallet_core/errors.h"
#include "wallet_core/secrets/atomic_file.h"
#include "wallet_core/secrets/private_file.h"
#include "wallet_core/session/session.h"

namespace wallet {

std::optional<std::string> Session::take_labels_notice() { return labels_book_.take_notice(); }

std::string Session::labels_trouble(const SealedBook::Trouble& t) {
  using Kind = SealedBook::Trouble::Kind;
  switch (t.kind) {
    case Kind::stuck:
      return "Las etiquetas de este equipo (" + t.path.string() + ") no se pueden leer: " + t.why +
             ". No se han podido apartar (" + t.aside_failure +
             "), así que no se guardarán etiquetas nuevas hasta que se resuelva.";
    case Kind::set_aside:
      return "Las etiquetas de este equipo no se pueden leer: " + t.why + ". Se han guardado aparte como " +
             t.aside.string() + " y se empieza sin etiquetas ni monedas congeladas.";
    // Leaves the switch for the message at the end, which so covers this kind without a return of
    // its own.
    case Kind::unreadable: break;
  }
  return "No se han podido leer las etiquetas de este equipo (" + t.why +
         "); no se guardarán etiquetas nuevas hasta que se puedan leer.";
}

void Session::open_labels() {
  // Counted up even when reading the file fails, so an import planned before this unlock is
  // refused by import_labels.
  ++labels_version_;
  // Emptied before the read: labels_ holds something afterwards only if the callback below got
  // through load_labels.
  labels_ = LabelStore{};
  // Another wallet opened: its coins are not these.
  if (!labels_book_.open(*acc_, [this](const SealKey& key) { labels_ = load_labels(key); })) {
    // The queued labels go too, or the commit below would write them into the wrong wallet's file.
    chosen_.clear();
    labels_unsaved_.clear();
  }
  if (labels_unsaved_.empty()) return;
  // Labels of payments sent while the wallet was locked.
  try {
    // The whole queue goes into one copy and one write. It is cleared only after commit_labels
    // returns, so a failure loses none of it.
    LabelStore next = labels_;
    for (const auto& [txid, label] : labels_unsaved_) next.set_tx(txid, label);
    commit_labels(std::move(next));
    labels_unsaved_.clear();
  } catch (const std::exception&) {
    // Kept for the next unlock; the payments went out all the same.
  }
}

// Every change of a label or a freeze ends here. The file is written before memory changes, so
// when this throws, labels_, its version and the chosen coins are as they were.
void Session::commit_labels(LabelStore next) {
  if (!labels_book_.is_open()) throw ValueError("La wallet está bloqueada.");
  // An open book may still refuse writing; going on would put the new labels over a file that
  // could not be read.
  if (!labels_book_.writable())
    throw ValueError("No se pueden guardar etiquetas: el archivo de etiquetas de este equipo no se ha podido leer.");
  try {
    save_labels(labels_book_.key(), next);
  } catch (const std::exception& e) {
    throw ValueError("No se han podido guardar las etiquetas (" + std::string(e.what()) + ").");
  }
  labels_ = std::move(next);
  ++labels_version_;
  // A frozen coin is never among those chosen to pay.
  std::erase_if(chosen_, [&](const Outpoint& c) { return labels_.frozen(c); });
}

// Like the other edits below, works on a copy: labels_ changes only once commit_labels has saved
// it.
void Session::label_tx(const Txid& txid, std::string_view text) {
  LabelStore next = labels_;
  next.set_tx(txid, text);
  commit_labels(std::move(next));
}

void Session::label_address(const std::string& address, std::string_view text) {
  LabelStore next = labels_;
  next.set_addr(address, text);
  commit_labels(std::move(next));
}

void Session::label_coin(const Outpoint& coin, std::string_view text) {
  LabelStore next = labels_;
  next.set_output(coin, text);
  commit_labels(std::move(next));
}

// Freezing a chosen coin also takes it out of chosen_, through commit_labels; thawing it does not
// choose it again.
void Session::freeze(const Outpoint& coin, bool frozen) {
  LabelStore next = labels_;
  next.set_frozen(coin, frozen);
  commit_labels(std::move(next));
}

// The transaction's own label wins and is returned with false. Otherwise the labels of the receive
// addresses it paid are joined and returned with true: addresses labelled "Rent", "Rent" and
// "Shop" give "Rent; Shop".
Session::HistoryLabel Session::history_label(const HistoryEntry& h) const {
  if (std::string own = labels_.tx(h.txid); !own.empty()) return {std::move(own), false};
  if (!state_) return {};
  std::string text;
  std::set<std::string> seen;
  for (const std::string& address : receipts_.paid(h.txid)) {
    // Receive addresses only: a payment's change is no payment to a label.
    const auto at = state_->addrs.find(address);
    if (at == state_->addrs.end() || at->second.first != RECEIVE) continue;
    const std::string label = labels_.addr(address);
    if (label.empty() || !seen.insert(label).second) continue;
    text += text.empty() ? label : "; " + label;
  }
  if (text.empty()) return {};
  return {std::move(text), true};
}

std::vector<CoinRow> Session::coins() const {
  if (!state_) return {};
  // While locked the coins are still listed, but the callback gives an empty address for them.
  std::shared_ptr<const PublicAccount> pub = acc_ ? acc_->public_view() : nullptr;
  return coin_rows(spendable(), *state_, receipts_, labels_, chosen_,
                   [pub](int chain, std::uint32_t index) { return pub ? pub->address(chain, index) : std::string(); });
}

// Taking a coin out works even if it is already spent or frozen; putting one in is silently
// ignored unless it is spendable and not frozen.
void Session::choose(const Outpoint& coin, bool chosen) {
  if (!chosen) {
    chosen_.erase(coin);
    return;
  }
  if (labels_.frozen(coin)) return;
  const std::vector<Utxo> coins = spendable();
  if (std::any_of(coins.begin(), coins.end(), [&](const Utxo& u) { return Outpoint::of(u) == coin; }))
    chosen_.insert(coin);
}

// Spent coins may linger in chosen_, so it is matched against spendable() at each call, whose
// order the result keeps. When nothing is left, plan_payment picks from the unfrozen coins itself.
std::vector<Utxo> Session::chosen_coins() const {
  std::vector<Utxo> out;
  if (chosen_.empty()) return out;
  for (const Utxo& u : spendable())
    if (const Outpoint op = Outpoint::of(u); chosen_.count(op) && !labels_.frozen(op)) out.push_back(u);
  return out;
}

std::size_t Session::export_labels(const std::filesystem::path& path) const {
  if (!acc_) throw ValueError("La wallet está bloqueada.");
  const std::string text = bip329_export(labels_, acc_->origin());
  write_file_atomic(path, text);
  // BIP-329 holds one record per line, so the newlines give the number of records: three ended
  // lines return 3.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Reads and counts only; nothing changes until the plan is handed to import_labels.
LabelImportPlan Session::plan_label_import(const std::filesystem::path& path) const {
  if (!acc_) throw ValueError("La wallet está bloqueada.");
  if (!state_)
    throw ValueError("Espera a que termine la primera actualización: hace falta para saber qué es de esta wallet.");
  std::optional<std::string> text;
  try {
    text = read_private_file(path, MAX_LABEL_IMPORT);
  } catch (const FileRefused& e) {
    throw ValueError(
        e.why == FileRefused::Why::too_big
            ? "El archivo es demasiado grande (más de 8 MiB); no se ha leído."
            : "No es un archivo normal (puede ser una carpeta, un enlace o un dispositivo); no se ha leído.");
  }
  if (!text) throw ValueError("El archivo no existe.");

  std::set<Txid> txids;
  for (const HistoryEntry& h : state_->txs) txids.insert(h.txid);
  // A payment sent since the last refresh may not be in the state yet, but the record already
  // knows it.
  for (const RecordedPayment& p : record_.payments()) txids.insert(p.txid);
  const WalletState& st = *state_;
  // The scope refers to txids and the state by reference, so it must not be kept beyond this call.
  LabelScope scope{acc_->origin(), [&st](const std::string& a) { return st.addrs.count(a) != 0; },
                   [&txids](const Txid& t) { return txids.count(t) != 0; }};
  LabelImportPlan plan;
  plan.found_ = bip329_read(*text, scope);
  plan.next_ = bip329_apply(labels_, plan.found_);
  plan.labels_version_ = labels_version_;
  const std::set<Outpoint>& now = labels_.frozen_coins();
  const std::set<Outpoint>& then = plan.next_.frozen_coins();
  // With A and B frozen now and B and C frozen after the import, C counts as one freeze and A as
  // one thaw.
  for (const Outpoint& c : then) plan.freezes_ += now.count(c) ? 0 : 1;
  for (const Outpoint& c : now) plan.thaws_ += then.count(c) ? 0 : 1;
  return plan;
}

void Session::import_labels(const LabelImportPlan& plan) {
  if (!acc_) throw ValueError("La wallet está bloqueada.");
  // What the user agreed to was counted against these labels only.
  if (plan.labels_version_ != labels_version_)
    throw ValueError("Las etiquetas han cambiado mientras tanto; vuelve a importar el archivo.");
  // This replaces the whole store rather than merging, hence the version check above. Success
  // raises the version, so a plan is taken once; after a failed save it can be tried again.
  commit_labels(plan.next_);
}

}  // namespace wallet
