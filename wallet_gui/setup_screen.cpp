#include "wallet_gui/setup_screen.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

#include "wallet_core/errors.h"
#include "wallet_core/secrets/backup_quiz.h"
#include "wallet_gui/road_driver.h"
#include "wallet_gui/screen_context.h"
#include "wallet_gui/task_runner.h"
#include "wallet_gui/widgets.h"

namespace gui {

SetupScreen::SetupScreen(const ScreenContext& ctx, QWidget* parent) : Screen(parent), ctx_(ctx) {
  QBoxLayout* col = tight_column(this);

  add_padded(col, text_label(QStringLiteral("Crear o restaurar wallet"), this, 14, true), 0, 0, Qt::AlignLeft);
  auto* generate = button("Generar nueva frase de 12 palabras", "generate", this);
  generate->setToolTip(QStringLiteral("Pone en el cuadro de la frase 12 palabras nuevas; después te pedirá tres de "
                                      "ellas para comprobar que las has apuntado"));
  add_padded(col, generate, 4, 4, Qt::AlignLeft);

  phrase_ = new QPlainTextEdit(this);
  phrase_->setObjectName(QStringLiteral("phrase"));
  phrase_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  phrase_->setWordWrapMode(QTextOption::WordWrap);
  // Tab leaves the box, as in every other field: a phrase holds no tabs.
  phrase_->setTabChangesFocus(true);
  const QMargins m = phrase_->contentsMargins();
  phrase_->setFixedHeight(phrase_->fontMetrics().lineSpacing() * 3 +
                          static_cast<int>(2 * phrase_->document()->documentMargin()) + m.top() + m.bottom());
  add_padded(col, field_label(QStringLiteral("&Frase semilla (nueva o para restaurar):"), phrase_, this), 0, 0,
             Qt::AlignLeft);
  phrase_->setAccessibleDescription(
      QStringLiteral("Las 12 o 24 palabras separadas por espacios. Intro empieza una línea nueva; Tabulador pasa al "
                     "campo siguiente."));
  add_padded(col, phrase_, 0, 0);

  passphrase_ = entry("passphrase", this, true);
  add_padded(col, field_label(QStringLiteral("&Passphrase BIP39 opcional:"), passphrase_, this), 0, 0, Qt::AlignLeft);
  add_padded(col, passphrase_, 0, 0);
  password_ = entry("password", this, true);
  add_padded(col, field_label(QStringLiteral("&Contraseña para cifrar en este equipo (8+):"), password_, this), 0, 0,
             Qt::AlignLeft);
  add_padded(col, password_, 0, 0);
  repeat_ = entry("repeat", this, true);
  add_padded(col, field_label(QStringLiteral("&Repetir contraseña:"), repeat_, this), 0, 0, Qt::AlignLeft);
  add_padded(col, repeat_, 0, 0);

  auto* save_button = button("Guardar wallet", "save", this);
  add_padded(col, save_button, 8, 8, Qt::AlignHCenter);
  col->addStretch(1);

  // Any edit makes the phrase the user's own: only an untouched generated
  // phrase goes through the backup check.
  QObject::connect(phrase_, &QPlainTextEdit::textChanged, links(), [this] { generated_ = false; });
  on_click(generate, links(), [this] { generate_phrase(); });
  on_click(save_button, links(), [this] { save_wallet(); });
  // Enter in a one-line field is "Guardar wallet"; in the phrase box it
  // starts a line, which the phrase's reading drops.
  for (QLineEdit* e : {passphrase_, password_, repeat_}) on_return(e, links(), [this] { save_wallet(); });
}

void SetupScreen::focus_first() { phrase_->setFocus(Qt::OtherFocusReason); }

void SetupScreen::generate_phrase() {
  const wallet::SecureString m = wallet::Session::new_phrase();
  phrase_->setPlainText(QString::fromUtf8(m.data(), static_cast<qsizetype>(m.size())));
  generated_ = true;
  // Where a screen reader reads the words once the advice is closed.
  phrase_->setFocus(Qt::OtherFocusReason);
  ctx_.dialogs().warning(ctx_.window(), QStringLiteral("Apunta tu frase"),
                         QStringLiteral("Escribe estas 12 palabras en papel y guárdalas en lugar seguro.\n"
                                        "Quien las tenga controla tus bitcoin. No las compartas nunca."));
}

void SetupScreen::save_wallet() {
  const wallet::SecureString m = secure_text(phrase_->toPlainText());
  const wallet::SecureString pw = secure_text(password_->text()), rep = secure_text(repeat_->text());
  wallet::WalletSecret secret;
  try {
    if (generated_) {
      // The checks first, so the words are asked only for a setup that can
      // then be saved.
      wallet::Session::check_setup(m, pw, rep);
      if (!backup_checked(m)) return;
    }
    secret = ctx_.session().create(m, secure_text(passphrase_->text()), pw, rep);
  } catch (const wallet::ValueError& e) {
    // The phrase and password checks; a failure to write passes on to
    // standard error and the screen stays.
    ctx_.fail(e.what());
    if (const auto* f = dynamic_cast<const wallet::FieldError*>(&e))
      (f->field == wallet::Field::phrase ? static_cast<QWidget*>(phrase_) : password_)->setFocus(Qt::OtherFocusReason);
    return;
  }
  ctx_.open(std::move(secret));
}

bool SetupScreen::backup_checked(std::string_view m) {
  const std::vector<std::size_t> positions = wallet::quiz_positions(wallet::word_count(m));
  std::optional<std::vector<wallet::SecureString>> answers = ctx_.dialogs().backup_words(ctx_.window(), positions);
  if (!answers) return false;
  if (!wallet::quiz_passes(m, positions, *answers)) {
    ctx_.fail("Alguna palabra no coincide con tu frase. Revisa lo que apuntaste y vuelve a intentarlo.");
    return false;
  }
  return true;
}

}  // namespace gui
