// The one way the window shows a modal dialog. The App holds a Dialogs and
// calls nothing else for messages, so tests can put a recorder in its place.
// Interface thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "wallet_core/secrets/secret.h"

class QWidget;

namespace gui {

// What "Cambiar contraseña" asks for.
struct PasswordChange {
  wallet::SecureString current;
  wallet::SecureString fresh;
  wallet::SecureString repeat;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Each shows a modal dialog over parent and returns when it has been closed.
  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
  // A yes/no question; true for yes. "No" is the default: Enter and Esc
  // answer no.
  virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;

  // --- Dialogs that take or show a secret, and the file chooser. Each
  // answers "cancelled" (nothing) unless overridden: a stand-in that does not
  // expect them refuses rather than blocks. Typed secrets come back in
  // self-wiping buffers; the dialogs wipe their own copies when they close.

  // The words at the given positions (from 1) of the phrase just shown, as
  // typed, in that order; nothing when cancelled.
  virtual std::optional<std::vector<wallet::SecureString>> backup_words(QWidget* parent,
                                                                        const std::vector<std::size_t>& positions);
  // One password, masked as typed; nothing when cancelled.
  virtual std::optional<wallet::SecureString> password(QWidget* parent, const QString& title, const QString& prompt);
  // The phrase and the passphrase (if any) with a warning, until closed.
  virtual void show_phrase(QWidget* parent, const wallet::WalletSecret& secret);
  // The current password and the new one twice; nothing when cancelled.
  virtual std::optional<PasswordChange> password_change(QWidget* parent);
  // Where to save a new file, suggested_name in the home folder first (its
  // ending chooses the filter: ".csv", ".jsonl"); nothing when cancelled.
  virtual std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& suggested_name);
  // An existing file to read, from the home folder first; nothing when
  // cancelled.
  virtual std::optional<QString> open_file(QWidget* parent, const QString& title);
  // One line of text, starting as value; nothing when cancelled.
  virtual std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                                      const QString& value);
  // A number typed or stepped within [min, max], starting at value, with the
  // given decimals; nothing when the user cancels. By default every number
  // dialog is cancelled, so a stand-in that shows none never acts on one.
  virtual std::optional<double> number(QWidget* parent, const QString& title, const QString& label, double value,
                                       double min, double max, int decimals);
};

// The one way a failure reaches the user: an "Error" dialog over parent
// with the failure's text (UTF-8, as the core's messages are).
void show_failure(Dialogs& dialogs, QWidget* parent, std::string_view text);

// Asks for a label (title over the standard prompt), starting at current;
// nothing when cancelled.
std::optional<std::string> ask_label(Dialogs& dialogs, QWidget* parent, const QString& title,
                                     const std::string& current);

// Dialogs shown with the toolkit's standard message boxes, their text always
// plain text (never rich text or links).
std::shared_ptr<Dialogs> message_boxes();

}  // namespace gui
