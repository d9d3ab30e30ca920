// The secret dialogs, and the "cancelled" answers Dialogs gives for them
// unless a subclass shows them.
#include "wallet_gui/secret_dialogs.h"

#include <algorithm>

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include "wallet_gui/widgets.h"

namespace gui {
namespace {

QLineEdit* masked(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setEchoMode(QLineEdit::Password);
  return e;
}

// Aceptar / Cancelar under the content.
void add_buttons(QDialog* d, QBoxLayout* col, bool cancel = true) {
  // With cancel false the one button is Close, which has the reject role: it arrives as rejected,
  // so PhraseDialog closes through reject() and done() like the rest.
  auto* box =
      new QDialogButtonBox(cancel ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Close, d);
  // accept() and reject() both end in the virtual done(), where each dialog here takes or empties
  // what it holds; a button that closed the dialog another way would skip that.
  QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  col->addWidget(box);
}

// Takes an entry's text into a self-wiping buffer, then empties the entry.
wallet::SecureString take(QLineEdit* e) {
  // text may share its characters with the entry. Clearing the entry before wipe_text lets that
  // share go; in the other order wipe_text could find a second owner and only drop its own share
  // without overwriting.
  QString text = e->text();
  wallet::SecureString out = secure_text(text);
  e->clear();
  wipe_text(text);
  return out;
}

void empty(QLineEdit* e) {
  // The same order as in take(): entry first, then the copy, so that the copy can be the last
  // owner when it is wiped.
  QString text = e->text();
  e->clear();
  wipe_text(text);
}

// The phrase's words numbered from 1, four to a line, as written on paper.
QString numbered(const wallet::SecureString& phrase) {
  QString out;
  std::size_t n = 0, start = 0;
  while (start < phrase.size()) {
    std::size_t end = phrase.find(' ', start);
    // The last word has no space after it: it ends at the phrase's end, start then passes the size
    // and the loop stops.
    if (end == std::string::npos) end = phrase.size();
    // Leading or doubled spaces give an empty piece with end == start; it is skipped and takes no
    // number.
    if (end > start) {
      // n still counts the words already written: before the fifth it is 4, so a new line starts,
      // while before the second it is 1 and four spaces follow.
      if (n > 0) out += (n % 4 == 0) ? QStringLiteral("\n") : QStringLiteral("    ");
      ++n;
      out += QString::number(n) + QStringLiteral(". ") +
             QString::fromUtf8(phrase.data() + start, static_cast<qsizetype>(end - start));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

// Overwriting works only on a sole owner: begin() on a shared QString detaches first, so the fill
// would blank a fresh copy and leave the real characters as they were. An empty string is fine,
// the fill then covers nothing.
void wipe_text(QString& s) {
  if (!s.isEmpty() && !s.isDetached()) {
    s.clear();  // another owner still holds the characters; drop our share
    return;
  }
  std::fill(s.begin(), s.end(), QChar(u'\0'));
  s.clear();
}

QuizDialog::QuizDialog(QWidget* parent, const std::vector<std::size_t>& positions) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Comprueba tu copia"));
  auto* col = new QVBoxLayout(this);
  auto* intro =
      new QLabel(QStringLiteral("Para comprobar que has apuntado bien la frase, escribe estas palabras:"), this);
  intro->setWordWrap(true);
  col->addWidget(intro);
  auto* form = new QFormLayout;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    auto* e = new QLineEdit(this);
    // Named by index from 0 but labelled with the position asked: for positions {3, 7} the second
    // entry is quiz_word_1, beside "Palabra n.º 7".
    e->setObjectName(QStringLiteral("quiz_word_%1").arg(i));
    // What a screen reader says of the field is what the eye reads beside it.
    const QString label = QStringLiteral("Palabra n.º %1").arg(positions[i]);
    speak_as(e, label, QStringLiteral("Escribe la palabra número %1 de tu frase, como la apuntaste").arg(positions[i]));
    form->addRow(label, e);
    entries_.push_back(e);
  }
  col->addLayout(form);
  add_buttons(this, col);
}

// answers_ follows the order of entries_, and so of the positions. The base done() comes last
// because it ends exec(): the answers must be in place by then.
void QuizDialog::done(int result) {
  answers_.clear();
  for (QLineEdit* e : entries_) {
    if (result == QDialog::Accepted)
      answers_.push_back(take(e));
    else
      empty(e);
  }
  QDialog::done(result);
}

PasswordDialog::PasswordDialog(QWidget* parent, const QString& title, const QString& prompt) : QDialog(parent) {
  setWindowTitle(title);
  auto* col = new QVBoxLayout(this);
  auto* label = new QLabel(prompt, this);
  // Plain text, so that a prompt containing markup is shown as it is, not interpreted.
  label->setTextFormat(Qt::PlainText);
  col->addWidget(label);
  entry_ = masked(this, "dialog_password");
  label->setBuddy(entry_);
  speak_as(entry_, QStringLiteral("Contraseña"), prompt);
  col->addWidget(entry_);
  add_buttons(this, col);
}

void PasswordDialog::done(int result) {
  // An accepted empty entry still gives a filled answer holding an empty string; only a dialog not
  // accepted leaves answer_ without a value.
  if (result == QDialog::Accepted)
    answer_ = take(entry_);
  else
    empty(entry_);
  QDialog::done(result);
}

PasswordChangeDialog::PasswordChangeDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Cambiar contraseña"));
  auto* col = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // The entries are made before the rows because field_label needs the entry it belongs to.
  current_ = masked(this, "current_password");
  fresh_ = masked(this, "new_password");
  repeat_ = masked(this, "new_repeat");
  form->addRow(field_label(QStringLiteral("Contraseña &actual:"), current_, this), current_);
  form->addRow(field_label(QStringLiteral("&Nueva contraseña (8+):"), fresh_, this), fresh_);
  form->addRow(field_label(QStringLiteral("&Repetir nueva contraseña:"), repeat_, this), repeat_);
  col->addLayout(form);
  add_buttons(this, col);
}

// Neither the length nor the repetition is checked here: all three texts are handed over as typed,
// and judging them is left to the caller.
void PasswordChangeDialog::done(int result) {
  if (result == QDialog::Accepted) {
    PasswordChange c;
    c.current = take(current_);
    c.fresh = take(fresh_);
    c.repeat = take(repeat_);
    answer_ = std::move(c);
  } else {
    for (QLineEdit* e : {current_, fresh_, repeat_}) empty(e);
  }
  QDialog::done(result);
}

PhraseDialog::PhraseDialog(QWidget* parent, const wallet::WalletSecret& secret) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Frase semilla"));
  auto* col = new QVBoxLayout(this);
  auto* warning =
      new QLabel(QStringLiteral("Quien vea esta frase controla tus bitcoin. Compruébala o cópiala en papel sin "
                                "que nadie mire, y no la guardes en el ordenador ni en el móvil."),
                 this);
  warning->setWordWrap(true);
  QPalette pal = warning->palette();
  pal.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x20));
  warning->setPalette(pal);
  col->addWidget(warning);

  // Kept as a member, not a local, so that wipe() can reach the characters the label was given.
  phrase_text_ = numbered(secret.phrase);
  phrase_ = text_label(phrase_text_, this, 13, true);
  phrase_->setObjectName(QStringLiteral("shown_phrase"));
  col->addWidget(phrase_);

  passphrase_text_ =
      secret.passphrase.empty()
          ? QStringLiteral("Sin passphrase BIP39.")
          : QStringLiteral("Passphrase BIP39: ") +
                QString::fromUtf8(secret.passphrase.data(), static_cast<qsizetype>(secret.passphrase.size()));
  passphrase_ = new QLabel(passphrase_text_, this);
  passphrase_->setObjectName(QStringLiteral("shown_passphrase"));
  col->addWidget(passphrase_);
  for (QLabel* l : {phrase_, passphrase_}) {
    // A passphrase may hold any characters; without this, one such as "<b>x</b>" could be shown as
    // bold x instead of literally.
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::NoTextInteraction);  // nothing to select or copy
  }
  add_buttons(this, col, false);
}

// Covers a dialog destroyed without done(). The labels are child widgets, deleted only in the base
// destructor, so they still exist here; after a done() this second wipe finds everything empty.
PhraseDialog::~PhraseDialog() { wipe(); }

void PhraseDialog::done(int result) {
  wipe();
  QDialog::done(result);
}

// Labels first: each may share its text with the member string, and wipe_text overwrites only
// characters that have no other owner.
void PhraseDialog::wipe() {
  phrase_->clear();
  passphrase_->clear();
  wipe_text(phrase_text_);
  wipe_text(passphrase_text_);
}

// ------------------------------------------------ Dialogs' default answers --

std::optional<std::vector<wallet::SecureString>> Dialogs::backup_words(QWidget*, const std::vector<std::size_t>&) {
  // No value reads as a cancelled dialog: SetupScreen::backup_checked then returns false, and
  // save_wallet stops before creating anything.
  return std::nullopt;
}
std::optional<wallet::SecureString> Dialogs::password(QWidget*, const QString&, const QString&) { return std::nullopt; }
void Dialogs::show_phrase(QWidget*, const wallet::WalletSecret&) {}
std::optional<PasswordChange> Dialogs::password_change(QWidget*) { return std::nullopt; }
std::optional<QString> Dialogs::save_file(QWidget*, const QString&, const QString&) { return std::nullopt; }

}  // namespace gui
