// The session's side of the record of its payments: read at every unlock,
// written after each payment and when a refresh confirms one. The record
// only ever vouches for payments, so whatever goes wrong with its file is
// told to the user and the wallet carries on; the wallet file is never
// touched here.
#include <utility>

#include "wallet_core/session/session.h"

namespace wallet {
namespace {

constexpr const char* kForgotten =
    " Los pagos hechos antes se tratarán como no hechos en este equipo: al acelerarlos o cancelarlos se "
    "mostrarán todas sus salidas para comprobarlas.";

}  // namespace

std::optional<std::string> Session::take_record_notice() { return record_book_.take_notice(); }

std::string Session::record_trouble(const SealedBook::Trouble& t) {
  using Kind = SealedBook::Trouble::Kind;
  switch (t.kind) {
    case Kind::stuck:
      return "El registro de pagos de este equipo (" + t.path.string() + ") no se puede leer: " + t.why +
             ". No se ha podido apartar (" + t.aside_failure +
             "), así que no se guardarán pagos nuevos en él hasta que se resuelva." + kForgotten;
    case Kind::set_aside:
      return "El registro de pagos de este equipo no se puede leer: " + t.why + ". Se ha guardado aparte como " +
             t.aside.string() + " y se empieza uno nuevo." + kForgotten;
    case Kind::unreadable: break;
  }
  return "No se ha podido leer el registro de pagos de este equipo (" + t.why +
         "); no se guardarán pagos nuevos en él hasta que se pueda." + kForgotten;
}

void Session::open_record() {
  PaymentRecord kept = std::move(record_);
  record_ = PaymentRecord{};
  // Payments sent while locked belong in this wallet's file only.
  if (!record_book_.open(*acc_, [this](const SealKey& key) { record_ = load_payments(key); })) kept = PaymentRecord{};
  bool added = false;
  for (const RecordedPayment& p : kept.payments())
    if (!record_.find(p.txid)) {
      record_.add(p);
      added = true;
    }
  // A confirmation noted while locked is noted again by the next refresh.
  record_unsaved_ = added;
  if (record_unsaved_) (void)save_record();
}

std::string Session::save_record() {
  if (!record_book_.is_open()) return "la wallet está bloqueada; se guardará al desbloquearla";
  if (!record_book_.writable()) return "no se puede escribir sobre un registro que no se ha podido leer";
  try {
    save_payments(record_book_.key(), record_);
    record_unsaved_ = false;
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace wallet
