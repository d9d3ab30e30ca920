// The send flow: read the form, build and sign locally, confirm the exact
// figures, broadcast in the background, report the id and refresh later.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include "wallet_gui/app.h"
#include "wallet_gui/application.h"
#include "wallet_gui/format.h"

namespace gui {

void App::send() {
  if (!st || !acc || !fee) return;  // no refresh has completed yet

  wallet::BuiltTx tx;
  try {
    // The first word, split at any white space: for a chosen entry the
    // number in front of the parenthesis.
    const QString words = fee->currentText().simplified();
    if (words.isEmpty()) throw wallet::ValueError("Indica una comisión (sat/vB)");
    const double rate = read_number(words.section(QLatin1Char(' '), 0, 0).toStdString(), "la comisión");
    // Both numbers are read before the rate is judged, so an unreadable
    // amount is reported first.
    const std::int64_t amount =
        all->isChecked() ? 0 : to_sats(read_number(amt->text().trimmed().toStdString(), "el importe"));
    if (!(rate >= 1 && rate <= 2000)) throw wallet::ValueError("Comisión inválida");
    const std::string change = acc->address(1, st->next.at(1));
    tx = wallet::build_tx(*acc, st->utxos, to->text().trimmed().toStdString(), amount, rate, change,
                          all->isChecked());
  } catch (const std::exception& e) {
    dialogs->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  } catch (...) {
    dialogs->error(this, QStringLiteral("Error"), QStringLiteral("fallo desconocido"));
    return;
  }

  const std::string text = confirm_text(tx, to->text().trimmed().toStdString());
  if (!dialogs->question(this, QStringLiteral("Confirmar envío"), QString::fromStdString(text))) return;

  bg([hex = tx.hex, e = ep] { return wallet::broadcast(hex, e); },
     [this](const std::string& txid) {
       dialogs->info(this, QStringLiteral("Enviada"), QStringLiteral("TXID:\n") + QString::fromStdString(txid));
       // Counted from the moment the dialog was closed; a lock meanwhile
       // turns the refresh into nothing.
       QTimer::singleShot(3000, this, [this] { guarded([this] { refresh(); }); });
     });
}

}  // namespace gui
