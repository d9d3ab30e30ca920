// The secret dialogs themselves, as the program shows them: what they ask
// and show, what they hand back, and that nothing typed or shown stays in
// their widgets once they close.
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "gui_kit.h"
#include "wallet_gui/secret_dialogs.h"

namespace gui_test {
namespace {

// Builds the dialogs directly, with no parent and no exec(), finds their widgets by object name,
// fills them and closes them with accept(), reject() or the Return key. Answers are read from the
// dialog object after it closes, while it is still alive, and the same widgets are then searched
// for leftover text. The phrase dialog runs the other way: the secret goes in, and its labels are
// read before and after closing. Object names and Spanish texts are thus fixed by these tests; a
// renamed field makes findChild return null.
std::string str(const wallet::SecureString& s) { return std::string(s.data(), s.size()); }

// Searches nested children too and skips empty labels. The strings are copies, so they outlive any
// later clearing of the labels.
std::vector<std::string> label_texts(QWidget& w) {
  std::vector<std::string> out;
  for (QLabel* l : w.findChildren<QLabel*>())
    if (!l->text().isEmpty()) out.push_back(l->text().toStdString());
  return out;
}

TEST(SecretDialogs, QuizAsksByPositionAndHandsBackWhatWasTyped) {
  // Positions are the numbers shown to the user, while the fields are named by index from 0:
  // position 7 is typed into quiz_word_1.
  gui::QuizDialog d(nullptr, {3, 7, 12});
  const auto labels = label_texts(d);
  for (const char* want : {"Palabra n.º 3", "Palabra n.º 7", "Palabra n.º 12"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), want), labels.end()) << want;
  // The leading blank and the capital in " Shadow" must come back unchanged, so a dialog that
  // trimmed or lowercased its input would fail here.
  const char* typed[] = {"copy", " Shadow", "frown"};
  for (int i = 0; i < 3; ++i) {
    auto* e = d.findChild<QLineEdit*>(QStringLiteral("quiz_word_%1").arg(i));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->echoMode(), QLineEdit::Normal);  // typed, read back by eye
    QTest::keyClicks(e, QString::fromUtf8(typed[i]));
  }
  d.accept();
  // Stops the test before the indexing below could run past a shorter list.
  ASSERT_EQ(d.answers().size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(str(d.answers()[i]), typed[i]);
  for (QLineEdit* e : d.findChildren<QLineEdit*>()) EXPECT_TRUE(e->text().isEmpty());
}

TEST(SecretDialogs, CancelledDialogsHandBackNothingAndKeepNothing) {
  gui::QuizDialog quiz(nullptr, {1, 2, 3});
  QTest::keyClicks(quiz.findChild<QLineEdit*>("quiz_word_0"), "private");
  quiz.reject();
  // A cancelled quiz gives an empty list, whereas the two password dialogs give an optional
  // without a value.
  EXPECT_TRUE(quiz.answers().empty());

  gui::PasswordDialog pw(nullptr, "Mostrar frase semilla", "Contraseña:");
  QTest::keyClicks(pw.findChild<QLineEdit*>("dialog_password"), "secreto-123");
  pw.reject();
  EXPECT_FALSE(pw.answer().has_value());

  gui::PasswordChangeDialog change(nullptr);
  QTest::keyClicks(change.findChild<QLineEdit*>("current_password"), "secreto-123");
  change.reject();
  EXPECT_FALSE(change.answer().has_value());

  // The three dialogs have different types, so the list names their common base, QDialog.
  for (QDialog* d : std::initializer_list<QDialog*>{&quiz, &pw, &change})
    for (QLineEdit* e : d->findChildren<QLineEdit*>()) EXPECT_TRUE(e->text().isEmpty());
}

TEST(SecretDialogs, PasswordEntriesAreMaskedAndAnsweredInOrder) {
  gui::PasswordChangeDialog d(nullptr);
  const char* names[] = {"current_password", "new_password", "new_repeat"};
  // The repeat differs from the new password only by a trailing blank. This shows that the fields
  // are not swapped or trimmed, and that the dialog hands back a mismatch instead of refusing it.
  const char* typed[] = {"vieja-clave", "nueva clave ñ", "nueva clave ñ "};
  for (int i = 0; i < 3; ++i) {
    auto* e = d.findChild<QLineEdit*>(names[i]);
    ASSERT_NE(e, nullptr) << names[i];
    EXPECT_EQ(e->echoMode(), QLineEdit::Password);
    e->setText(QString::fromUtf8(typed[i]));  // QTest types ASCII only
  }
  d.accept();
  ASSERT_TRUE(d.answer().has_value());
  EXPECT_EQ(str(d.answer()->current), typed[0]);
  EXPECT_EQ(str(d.answer()->fresh), typed[1]);
  EXPECT_EQ(str(d.answer()->repeat), typed[2]);
  for (QLineEdit* e : d.findChildren<QLineEdit*>()) EXPECT_TRUE(e->text().isEmpty());

  gui::PasswordDialog pw(nullptr, "Mostrar frase semilla", "Contraseña:");
  pw.show();  // "Aceptar" becomes the default button when shown
  auto* e = pw.findChild<QLineEdit*>("dialog_password");
  EXPECT_EQ(e->echoMode(), QLineEdit::Password);
  e->setText(QStringLiteral("clave ñ"));
  // No accept() call follows: the answer exists only if Return in the field reaches the default
  // button.
  QTest::keyClick(e, Qt::Key_Return);  // the default button
  ASSERT_TRUE(pw.answer().has_value());
  EXPECT_EQ(str(*pw.answer()), "clave ñ");
}

TEST(SecretDialogs, ThePhraseIsShownNumberedWithItsPassphraseAndGoneOnClose) {
  const std::string phrase = "private portion copy dry razor before shadow apology today solid melt frown";
  // The length counts bytes, not characters: "pase " takes 5 and "ñ" takes 2 in UTF-8, hence 7.
  const wallet::WalletSecret with{wallet::SecureString(phrase.data(), phrase.size()),
                                  wallet::SecureString("pase ñ", 7)};
  const wallet::WalletSecret without{wallet::SecureString(phrase.data(), phrase.size()), {}};
  for (const auto* secret : {&with, &without}) {
    gui::PhraseDialog d(nullptr, *secret);
    auto* shown = d.findChild<QLabel*>("shown_phrase");
    auto* pass = d.findChild<QLabel*>("shown_passphrase");
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(pass, nullptr);
    // Four words to a row, four blanks between them and no newline after the last row, so twelve
    // words give three rows.
    EXPECT_EQ(shown->text().toStdString(),
              "1. private    2. portion    3. copy    4. dry\n"
              "5. razor    6. before    7. shadow    8. apology\n"
              "9. today    10. solid    11. melt    12. frown");
    EXPECT_EQ(pass->text().toStdString(), secret == &with ? "Passphrase BIP39: pase ñ" : "Sin passphrase BIP39.");
    EXPECT_EQ(shown->textInteractionFlags(), Qt::NoTextInteraction);  // nothing to copy
    const auto labels = label_texts(d);
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](const std::string& t) { return t.find("controla tus bitcoin") != std::string::npos; }));
    d.accept();
    // Both labels belong to d, which lives until the end of this pass, so the pointers are still
    // valid after closing.
    EXPECT_TRUE(shown->text().isEmpty());
    EXPECT_TRUE(pass->text().isEmpty());
  }
}

}  // namespace
}  // namespace gui_test
