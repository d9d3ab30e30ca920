#include "wallet_gui/dialogs.h"

#include <QMessageBox>

namespace gui {
namespace {

// A message box whose text is shown exactly as written: a service's words
// may hold markup, and plain text keeps it from turning into links, images
// or formatting the wallet never wrote.
QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, title, text, buttons, parent);
  box.setTextFormat(Qt::PlainText);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

class MessageBoxes final : public Dialogs {
 public:
  void error(QWidget* parent, const QString& title, const QString& text) override {
    show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    show_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
  }
  void info(QWidget* parent, const QString& title, const QString& text) override {
    show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
  }
  bool question(QWidget* parent, const QString& title, const QString& text) override {
    return show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  }
};

}  // namespace

std::shared_ptr<Dialogs> message_boxes() { return std::make_shared<MessageBoxes>(); }

}  // namespace gui
