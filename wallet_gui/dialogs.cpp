#include "wallet_gui/dialogs.h"

#include <QInputDialog>
#include <QMessageBox>

namespace gui {
namespace {

class MessageBoxes final : public Dialogs {
 public:
  void error(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::critical(parent, title, text);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::warning(parent, title, text);
  }
  void info(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::information(parent, title, text);
  }
  bool question(QWidget* parent, const QString& title, const QString& text) override {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  }
  std::optional<double> number(QWidget* parent, const QString& title, const QString& label, double value,
                               double min, double max, int decimals) override {
    bool ok = false;
    const double v = QInputDialog::getDouble(parent, title, label, value, min, max, decimals, &ok);
    return ok ? std::optional<double>(v) : std::nullopt;
  }
};

}  // namespace

std::optional<double> Dialogs::number(QWidget*, const QString&, const QString&, double, double, double, int) {
  return std::nullopt;
}

std::shared_ptr<Dialogs> message_boxes() { return std::make_shared<MessageBoxes>(); }

}  // namespace gui
