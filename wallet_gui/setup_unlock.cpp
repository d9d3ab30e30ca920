// The setup screen (new or restored phrase, passphrase, password) and the
// unlock screen. The session checks, seals and opens; it runs here, on the
// interface thread. Typed secrets go from the widgets straight into
// self-wiping buffers.
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

#include "wallet_gui/app.h"
#include "wallet_gui/widgets.h"

namespace gui {
namespace {

// Set on the phrase box while it holds a phrase "Generar" made, untouched.
constexpr char GENERATED_PHRASE[] = "generatedPhrase";

QLineEdit* masked_entry(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setEchoMode(QLineEdit::Password);
  return e;
}

template <class W>
W* find_in(QWidget* page, const char* name) {
  return page ? page->findChild<W*>(QString::fromLatin1(name)) : nullptr;
}

}  // namespace

void App::setup_view() {
  clear();
  QWidget* p = new_page();
  QBoxLayout* col = tight_column(p);

  add_padded(col, text_label(QStringLiteral("Crear o restaurar wallet"), p, 14, true), 0, 0, Qt::AlignLeft);
  auto* generate = new QPushButton(QStringLiteral("Generar nueva frase de 12 palabras"), p);
  generate->setObjectName(QStringLiteral("generate"));
  add_padded(col, generate, 4, 4, Qt::AlignLeft);

  add_padded(col, text_label(QStringLiteral("Frase semilla (nueva o para restaurar):"), p), 0, 0, Qt::AlignLeft);
  auto* phrase = new QPlainTextEdit(p);
  phrase->setObjectName(QStringLiteral("phrase"));
  phrase->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  phrase->setWordWrapMode(QTextOption::WordWrap);
  const QMargins m = phrase->contentsMargins();
  phrase->setFixedHeight(phrase->fontMetrics().lineSpacing() * 3 +
                         static_cast<int>(2 * phrase->document()->documentMargin()) + m.top() + m.bottom());
  add_padded(col, phrase, 0, 0);

  add_padded(col, text_label(QStringLiteral("Passphrase BIP39 opcional:"), p), 0, 0, Qt::AlignLeft);
  add_padded(col, masked_entry(p, "passphrase"), 0, 0);
  add_padded(col, text_label(QStringLiteral("Contraseña para cifrar en este equipo (8+):"), p), 0, 0, Qt::AlignLeft);
  add_padded(col, masked_entry(p, "password"), 0, 0);
  add_padded(col, text_label(QStringLiteral("Repetir contraseña:"), p), 0, 0, Qt::AlignLeft);
  add_padded(col, masked_entry(p, "repeat"), 0, 0);

  auto* save_button = new QPushButton(QStringLiteral("Guardar wallet"), p);
  save_button->setObjectName(QStringLiteral("save"));
  add_padded(col, save_button, 8, 8, Qt::AlignHCenter);
  col->addStretch(1);

  // Any edit makes the phrase the user's own: only an untouched generated
  // phrase goes through the backup check.
  QObject::connect(phrase, &QPlainTextEdit::textChanged, phrase,
                   [phrase] { phrase->setProperty(GENERATED_PHRASE, false); });
  on_click(generate, [this] { gen(); });
  on_click(save_button, [this] { save(); });
  p->show();
}

void App::gen() {
  auto* phrase = find_in<QPlainTextEdit>(page_, "phrase");
  if (!phrase) return;
  const wallet::SecureString m = wallet::Session::new_phrase();
  phrase->setPlainText(QString::fromUtf8(m.data(), static_cast<qsizetype>(m.size())));
  phrase->setProperty(GENERATED_PHRASE, true);
  dialogs_->warning(this, QStringLiteral("Apunta tu frase"),
                    QStringLiteral("Escribe estas 12 palabras en papel y guárdalas en lugar seguro.\n"
                                   "Quien las tenga controla tus bitcoin. No las compartas nunca."));
}

void App::save() {
  auto* phrase = find_in<QPlainTextEdit>(page_, "phrase");
  auto* passphrase = find_in<QLineEdit>(page_, "passphrase");
  auto* password = find_in<QLineEdit>(page_, "password");
  auto* repeat = find_in<QLineEdit>(page_, "repeat");
  if (!phrase || !passphrase || !password || !repeat) return;

  const wallet::SecureString m = secure_text(phrase->toPlainText());
  const wallet::SecureString pw = secure_text(password->text()), rep = secure_text(repeat->text());
  wallet::WalletSecret secret;
  try {
    if (phrase->property(GENERATED_PHRASE).toBool()) {
      // The checks first, so the words are asked only for a setup that can
      // then be saved.
      wallet::Session::check_setup(m, pw, rep);
      if (!backup_checked(m)) return;
    }
    secret = session_.create(m, secure_text(passphrase->text()), pw, rep);
  } catch (const wallet::ValueError& e) {
    // The phrase and password checks; a failure to write passes on to
    // standard error and the screen stays.
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  }
  open(std::move(secret));
}

void App::unlock_view() {
  clear();
  QWidget* p = new_page();
  QBoxLayout* col = tight_column(p);

  add_padded(col, text_label(QStringLiteral("Desbloquear wallet"), p, 14, true), 10, 10, Qt::AlignHCenter);
  QLineEdit* entry = masked_entry(p, "unlock_password");
  add_padded(col, entry, 0, 0, Qt::AlignHCenter);
  auto* open_button = new QPushButton(QStringLiteral("Abrir"), p);
  open_button->setObjectName(QStringLiteral("open"));
  add_padded(col, open_button, 6, 6, Qt::AlignHCenter);
  col->addStretch(1);

  on_click(open_button, [this] { go(); });
  on_return(entry, [this] { go(); });
  p->show();
  entry->setFocus(Qt::OtherFocusReason);
}

void App::go() {
  auto* entry = find_in<QLineEdit>(page_, "unlock_password");
  if (!entry) return;
  wallet::WalletSecret secret;
  try {
    secret = session_.read_secret(secure_text(entry->text()));
  } catch (const wallet::ValueError& e) {
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  }
  // Outside the guard: opening the account fails to standard error.
  open(std::move(secret));
}

}  // namespace gui
