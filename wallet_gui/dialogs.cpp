#include "wallet_gui/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

#include "wallet_gui/secret_dialogs.h"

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
  std::optional<std::vector<wallet::SecureString>> backup_words(QWidget* parent,
                                                                 const std::vector<std::size_t>& positions) override {
    QuizDialog d(parent, positions);
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    return std::move(d.answers());
  }
  std::optional<wallet::SecureString> password(QWidget* parent, const QString& title, const QString& prompt) override {
    PasswordDialog d(parent, title, prompt);
    d.exec();
    return std::move(d.answer());
  }
  void show_phrase(QWidget* parent, const wallet::WalletSecret& secret) override {
    PhraseDialog d(parent, secret);
    d.exec();
  }
  std::optional<PasswordChange> password_change(QWidget* parent) override {
    PasswordChangeDialog d(parent);
    d.exec();
    return std::move(d.answer());
  }
  std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& suggested_name) override {
    const QString path = QFileDialog::getSaveFileName(parent, title, QDir::home().filePath(suggested_name),
                                                      QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) return std::nullopt;
    return path;
  }
};

}  // namespace

std::shared_ptr<Dialogs> message_boxes() { return std::make_shared<MessageBoxes>(); }

}  // namespace gui
