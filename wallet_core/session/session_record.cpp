// The session's side of the record of its payments: read at every unlock,
// written after each payment and when a refresh confirms one. The record
// only ever vouches for payments, so whatever goes wrong with its file is
// told to the user and the wallet carries on; the wallet file is never
// touched here.
#include <filesystem>
#include <system_error>
#include <utility>

#include "wallet_core/secrets/private_file.h"
#include "wallet_core/session/session.h"

namespace wallet {
namespace {

constexpr const char* kForgotten =
    " Los pagos hechos antes se tratarán como no hechos en este equipo: al acelerarlos o cancelarlos se "
    "mostrarán todas sus salidas para comprobarlas.";

}  // namespace

std::optional<std::string> Session::take_record_notice() { return std::exchange(record_notice_, std::nullopt); }

void Session::open_record() {
  record_key_.emplace(*acc_, PAYMENTS_PURPOSE);
  record_notice_.reset();
  record_writable_ = true;
  // Payments sent while locked belong in this wallet's file only.
  const bool same_owner = record_owner_ == acc_->acct.pubkey;
  PaymentRecord kept = same_owner ? std::move(record_) : PaymentRecord{};
  record_owner_ = acc_->acct.pubkey;
  record_ = PaymentRecord{};
  std::filesystem::path path;
  try {
    path = PAYMENTS_FILE();
    record_ = load_payments(*record_key_);
  } catch (const SealedDocError& e) {
    // Kept under another name rather than written over: it may be another
    // wallet's record, restored later with its own phrase.
    std::error_code ec;
    const std::filesystem::path aside = set_aside(path, ec);
    if (ec) {
      record_writable_ = false;
      record_notice_ = "El registro de pagos de este equipo (" + path.string() + ") no se puede leer: " + e.what() +
                       ". No se ha podido apartar (" + ec.message() +
                       "), así que no se guardarán pagos nuevos en él hasta que se resuelva." + kForgotten;
    } else {
      record_notice_ = "El registro de pagos de este equipo no se puede leer: " + std::string(e.what()) +
                       ". Se ha guardado aparte como " + aside.string() + " y se empieza uno nuevo." + kForgotten;
    }
  } catch (const std::exception& e) {
    record_writable_ = false;
    record_notice_ = "No se ha podido leer el registro de pagos de este equipo (" + std::string(e.what()) +
                     "); no se guardarán pagos nuevos en él hasta que se pueda." + kForgotten;
  }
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
  if (!record_key_) return "la wallet está bloqueada; se guardará al desbloquearla";
  if (!record_writable_) return "no se puede escribir sobre un registro que no se ha podido leer";
  try {
    save_payments(*record_key_, record_);
    record_unsaved_ = false;
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace wallet
