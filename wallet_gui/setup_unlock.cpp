// The setup screen (new or restored phrase, passphrase, password) and the
// unlock screen. Sealing and opening the wallet file run here, on the
// interface thread.
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

#include "bitcoin/secure.h"
#include "wallet_gui/app.h"
#include "wallet_gui/widgets.h"

namespace gui {
namespace {

// Text of a secret in an ordinary std::string, wiped when it goes.
struct Secret {
  std::string s;
  ~Secret() { bitcoin::wipe(s); }
};

// Wipes every string inside a JSON value (a wallet secret) when it goes.
struct WipeStrings {
  wallet::Json& v;
  static void wipe(wallet::Json& j) {
    if (j.is_string()) bitcoin::wipe(j.get_ref<std::string&>());
    else if (j.is_structured())
      for (auto& child : j) wipe(child);
  }
  ~WipeStrings() { wipe(v); }
};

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
  add_padded(col, text_label(QStringLiteral("Contraseña para cifrar en este equipo (8+):"), p), 0, 0,
             Qt::AlignLeft);
  add_padded(col, masked_entry(p, "password"), 0, 0);
  add_padded(col, text_label(QStringLiteral("Repetir contraseña:"), p), 0, 0, Qt::AlignLeft);
  add_padded(col, masked_entry(p, "repeat"), 0, 0);

  auto* save_button = new QPushButton(QStringLiteral("Guardar wallet"), p);
  save_button->setObjectName(QStringLiteral("save"));
  add_padded(col, save_button, 8, 8, Qt::AlignHCenter);
  col->addStretch(1);

  on_click(generate, [this] { gen(); });
  on_click(save_button, [this] { save(); });
  p->show();
}

void App::gen() {
  auto* phrase = find_in<QPlainTextEdit>(page_, "phrase");
  if (!phrase) return;
  Secret m{wallet::new_mnemonic()};
  phrase->setPlainText(QString::fromStdString(m.s));
  dialogs->warning(this, QStringLiteral("Apunta tu frase"),
                   QStringLiteral("Escribe estas 12 palabras en papel y guárdalas en lugar seguro.\n"
                                  "Quien las tenga controla tus bitcoin. No las compartas nunca."));
}

void App::save() {
  auto* phrase = find_in<QPlainTextEdit>(page_, "phrase");
  auto* passphrase = find_in<QLineEdit>(page_, "passphrase");
  auto* password = find_in<QLineEdit>(page_, "password");
  auto* repeat = find_in<QLineEdit>(page_, "repeat");
  if (!phrase || !passphrase || !password || !repeat) return;

  Secret typed{phrase->toPlainText().toStdString()};
  Secret m{wallet::norm(typed.s)};
  if (!wallet::valid_mnemonic(m.s)) {
    dialogs->error(this, QStringLiteral("Error"), QStringLiteral("Frase semilla no válida"));
    return;
  }
  // Counted in code points and compared exactly as typed: blanks count.
  const QString pw = password->text();
  if (pw.toUcs4().size() < 8 || pw != repeat->text()) {
    dialogs->error(this, QStringLiteral("Error"),
                   QStringLiteral("La contraseña debe tener 8+ caracteres y coincidir"));
    return;
  }

  // From here on nothing is caught: a failure to write goes to standard
  // error and the screen stays.
  Secret p{passphrase->text().toStdString()};
  Secret key{pw.toStdString()};
  wallet::Json secret = {{"m", m.s}, {"p", p.s}};
  WipeStrings wipe_secret{secret};
  wallet::save_wallet(wallet::encrypt_secret(secret, key.s));
  open(m.s, p.s);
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
  wallet::Json secret;
  WipeStrings wipe_secret{secret};
  {
    Secret pw{entry->text().toStdString()};
    try {
      secret = wallet::decrypt_secret(wallet::load_wallet(), pw.s);
    } catch (const wallet::ValueError& e) {
      dialogs->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
      return;
    }
  }
  // Outside the guard: a secret without "m" is a failure for standard error.
  const std::string& m = secret.at("m").get_ref<const std::string&>();
  const std::string p = secret.contains("p") ? secret.at("p").get<std::string>() : std::string();
  Secret p_copy{p};
  open(m, p_copy.s);
}

}  // namespace gui
