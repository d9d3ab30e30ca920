#include "wallet_gui/payment_link_entry.h"

#include <QLineEdit>

#include "wallet_core/amount_text.h"
#include "wallet_core/errors.h"
#include "wallet_core/paying/payment_link.h"
#include "wallet_gui/application.h"

namespace gui {

PaymentLinkEntry::PaymentLinkEntry(QLineEdit* to, QLineEdit* amount, std::shared_ptr<Dialogs> dialogs, QWidget* parent)
    : QObject(to), to_(to), amount_(amount), dialogs_(std::move(dialogs)), parent_(parent) {
  // textEdited comes before textChanged, so length_ still holds the length
  // before the edit: a jump of more than one character is a paste or a
  // drop, which is read at once.
  connect(to, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (t.size() > length_ + 1) guarded([this] { read(false); });
  });
  connect(to, &QLineEdit::textChanged, this, [this](const QString& t) { length_ = t.size(); });
  connect(to, &QLineEdit::editingFinished, this, [this] { guarded([this] { read(false); }); });
}

bool PaymentLinkEntry::ready_to_send() { return read(true); }

bool PaymentLinkEntry::read(bool say_again) {
  const QString text = to_->text().trimmed();
  const std::string link = text.toStdString();
  if (!wallet::is_payment_link(link)) return true;
  if (text == refused_ && !say_again) return false;  // already said; the user is correcting it
  wallet::PaymentLink request;
  try {
    request = wallet::parse_payment_link(link);
  } catch (const wallet::ValueError& e) {
    refused_ = text;
    show_failure(*dialogs_, parent_, e.what());
    return false;
  }
  refused_.clear();
  to_->setText(QString::fromStdString(request.address));
  if (request.amount && amount_) amount_->setText(QString::fromStdString(wallet::btc(*request.amount)));
  return true;
}

}  // namespace gui
