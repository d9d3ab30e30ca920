/*
 * Puts the wallet's modal dialogs on screen with Qt, behind the Dialogs interface that
 * message_boxes hands out. Messages and yes/no questions go through show_box, secrets through the
 * dialogs of secret_dialogs.h, and files, text and numbers through Qt's ready-made choosers.
 * Cancelling an input becomes std::nullopt, which keeps it apart from an accepted empty text or a
 * zero. show_failure and ask_label work through the interface alone, so they behave the same with
 * any Dialogs put in its place.
 */
#include "wallet_gui/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "wallet_gui/secret_dialogs.h"

namespace gui {
namespace {

// A message box whose text is shown exactly as written: a service's words
// may hold markup, and plain text keeps it from turning into links, images
// or formatting the wallet never wrote.
QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, title, text, buttons, parent);
  // Has to come before exec: left to itself, Qt guesses from the text whether it is rich text.
  box.setTextFormat(Qt::PlainText);
  // Every question here asks before something that cannot be undone (a
  // payment, a replacement, coins thawed): Enter, or a second Enter, says
  // no; yes takes a deliberate key (Tab to it, or its letter).
  if (buttons & QMessageBox::No) {
    // Both calls need a No button in the box, hence the test above; a box with just Ok keeps Qt's
    // own handling of Enter and Esc.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
  }
  // exec blocks in a nested event loop and returns the pressed button's value as an int. Esc or
  // closing the window gives the escape button, so a question closed that way comes back as No.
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
    // Compared with Yes rather than with No, so any other result counts as a refusal.
    return show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }
  std::optional<std::vector<wallet::SecureString>> backup_words(QWidget* parent,
                                                                const std::vector<std::size_t>& positions) override {
    // The dialog lives on the stack: its answers are moved out before it is destroyed, and a
    // cancelled quiz returns before they are looked at.
    QuizDialog d(parent, positions);
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    return std::move(d.answers());
  }
  std::optional<wallet::SecureString> password(QWidget* parent, const QString& title, const QString& prompt) override {
    PasswordDialog d(parent, title, prompt);
    // The result of exec is not used: what the dialog holds as its answer once closed decides what
    // the caller gets. The same goes for password_change.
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
    // The test is on the exact ending: "labels.jsonl" gets the JSON Lines filter, and a name with
    // another ending gets the CSV one.
    const QString filter = suggested_name.endsWith(QStringLiteral(".jsonl")) ? QStringLiteral("JSON Lines (*.jsonl)")
                                                                             : QStringLiteral("CSV (*.csv)");
    const QString path = QFileDialog::getSaveFileName(parent, title, QDir::home().filePath(suggested_name), filter);
    // Qt reports a cancelled chooser as an empty path, which is never a usable file name.
    if (path.isEmpty()) return std::nullopt;
    return path;
  }
  std::optional<QString> open_file(QWidget* parent, const QString& title) override {
    // Two filters, parted by ";;". The first is the one preselected, and the second lets the user
    // reach a file with another ending.
    const QString path = QFileDialog::getOpenFileName(parent, title, QDir::homePath(),
                                                      QStringLiteral("JSON Lines (*.jsonl);;Todos los archivos (*)"));
    if (path.isEmpty()) return std::nullopt;
    return path;
  }
  std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                              const QString& value) override {
    // Needed because the returned text can't tell the cases apart: clearing the field and
    // accepting gives an empty string with ok true, which is an answer.
    bool ok = false;
    const QString v = QInputDialog::getText(parent, title, label, QLineEdit::Normal, value, &ok);
    return ok ? std::optional<QString>(v) : std::nullopt;
  }
  std::optional<double> number(QWidget* parent, const QString& title, const QString& label, double value, double min,
                               double max, int decimals) override {
    bool ok = false;
    // On cancel Qt returns the starting value, so without ok a cancelled dialog would look like
    // the user accepting the number offered.
    const double v = QInputDialog::getDouble(parent, title, label, value, min, max, decimals, &ok);
    return ok ? std::optional<double>(v) : std::nullopt;
  }
};

}  // namespace

std::optional<QString> Dialogs::open_file(QWidget*, const QString&) { return std::nullopt; }

std::optional<QString> Dialogs::text(QWidget*, const QString&, const QString&, const QString&) { return std::nullopt; }

std::optional<double> Dialogs::number(QWidget*, const QString&, const QString&, double, double, double, int) {
  return std::nullopt;
}

// MessageBoxes is private to this source, so callers see it just as a Dialogs. It holds no state,
// and one instance can serve the whole window.
std::shared_ptr<Dialogs> message_boxes() { return std::make_shared<MessageBoxes>(); }

void show_failure(Dialogs& dialogs, QWidget* parent, std::string_view text) {
  // The length is passed on because a string_view need not end in a null character.
  dialogs.error(parent, QStringLiteral("Error"), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

std::optional<std::string> ask_label(Dialogs& dialogs, QWidget* parent, const QString& title,
                                     const std::string& current) {
  const std::optional<QString> text =
      dialogs.text(parent, title, QStringLiteral("Etiqueta (hasta 255 caracteres; vacía para quitarla):"),
                   QString::fromStdString(current));
  // Nothing means cancelled, so the caller leaves the label alone; an empty string is returned as
  // such and asks for the label to be removed.
  if (!text) return std::nullopt;
  return text->toStdString();
}

}  // namespace gui
