// The modal dialogs that take or show a secret: the backup check, a password
// asked again, the password change, and the phrase shown. Each keeps what was
// typed only until it closes: done() takes the answer into self-wiping
// buffers (when accepted) and empties every entry and label. The standard
// Dialogs run them with exec(); tests build them directly. Interface thread
// only.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <QDialog>
#include <QString>

#include "wallet_core/secrets/secret.h"
#include "wallet_gui/dialogs.h"

class QLabel;
class QLineEdit;

namespace gui {

// "Palabra n.º 3" and an entry per asked position (entries "quiz_word_0"...).
class QuizDialog : public QDialog {
 public:
  QuizDialog(QWidget* parent, const std::vector<std::size_t>& positions);
  // The answers in the order of the positions; filled only when accepted.
  std::vector<wallet::SecureString>& answers() { return answers_; }
  void done(int result) override;

 private:
  std::vector<QLineEdit*> entries_;
  std::vector<wallet::SecureString> answers_;
};

// One masked entry ("dialog_password") under a prompt.
class PasswordDialog : public QDialog {
 public:
  PasswordDialog(QWidget* parent, const QString& title, const QString& prompt);
  // Filled only when accepted.
  std::optional<wallet::SecureString>& answer() { return answer_; }
  void done(int result) override;

 private:
  QLineEdit* entry_;
  std::optional<wallet::SecureString> answer_;
};

// The current password and the new one twice ("current_password",
// "new_password", "new_repeat"), all masked.
class PasswordChangeDialog : public QDialog {
 public:
  explicit PasswordChangeDialog(QWidget* parent);
  std::optional<PasswordChange>& answer() { return answer_; }
  void done(int result) override;

 private:
  QLineEdit *current_, *fresh_, *repeat_;
  std::optional<PasswordChange> answer_;
};

// The phrase, its words numbered ("shown_phrase"), and the passphrase
// ("shown_passphrase") under a warning; neither can be selected or copied.
// Closing empties both labels and wipes the dialog's own copy of the text.
class PhraseDialog : public QDialog {
 public:
  PhraseDialog(QWidget* parent, const wallet::WalletSecret& secret);
  ~PhraseDialog() override;
  void done(int result) override;

 private:
  void wipe();
  QLabel *phrase_, *passphrase_;
  QString phrase_text_, passphrase_text_;
};

// Empties s, overwriting its characters first when s is their only owner.
void wipe_text(QString& s);

}  // namespace gui
