// Text from outside is shown as text: the real message boxes never read
// markup (a service's refusal with links or images included), and every label
// of every screen is plain text.
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "open_wallet_fixture.h"

namespace gui_test {
namespace {

// A message box as it was on screen.
struct SeenBox {
  std::string title;
  std::string text;
  Qt::TextFormat format;
  Qt::TextFormat label_format;  // of the label inside that shows the text
  std::string label_text;
};

// Watches for the application's modal message boxes, writes down what each
// shows and answers it: "Yes" to a question, "OK" otherwise.
class BoxWatcher {
 public:
  BoxWatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start(10);
  }
  std::vector<SeenBox> seen;

 private:
  void look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box == last_) return;
    last_ = box;
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    seen.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->textFormat(),
                    label ? label->textFormat() : Qt::AutoText, label ? label->text().toStdString() : ""});
    QAbstractButton* answer = box->button(QMessageBox::Yes);
    if (!answer) answer = box->button(QMessageBox::Ok);
    if (answer) answer->click();
  }
  QTimer timer_;
  QPointer<QMessageBox> last_;
};

const std::string RICH[] = {
    "<a href=\"https://estafa.example\">Pulse aquí para recuperar sus fondos</a>",
    "<b>urgente</b> <i>ahora</i>",
    "<img src=\"https://estafa.example/p.png\">",
    "<html><body><h1>Título</h1></body></html>",
};

TEST(MessageBoxes, ShowMarkupAsTheTextItIs) {
  auto boxes = gui::message_boxes();
  QWidget parent;
  BoxWatcher watcher;
  std::size_t expected = 0;
  for (const std::string& raw : RICH) {
    SCOPED_TRACE(raw);
    const QString text = QString::fromStdString(raw);
    boxes->error(&parent, QStringLiteral("Error"), text);
    boxes->warning(&parent, QStringLiteral("Aviso"), text);
    boxes->info(&parent, QStringLiteral("Info"), text);
    EXPECT_TRUE(boxes->question(&parent, QStringLiteral("Pregunta"), text));
    expected += 4;
    ASSERT_EQ(watcher.seen.size(), expected);
    for (std::size_t i = expected - 4; i < expected; ++i) {
      const SeenBox& b = watcher.seen[i];
      EXPECT_EQ(b.text, raw) << b.title;
      EXPECT_EQ(b.format, Qt::PlainText) << b.title;
      EXPECT_EQ(b.label_format, Qt::PlainText) << b.title;
      EXPECT_EQ(b.label_text, raw) << b.title;
    }
  }
}

// The window with the toolkit's own message boxes instead of a recorder.
class RealBoxesTest : public OpenWalletTest {
 protected:
  void SetUp() override {
    OpenWalletTest::SetUp();
    if (HasFatalFailure()) return;
    app = std::make_unique<gui::App>(services.endpoints(), nullptr);
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
  }

  // Every label in the window, but the QR code's picture, reads plain text.
  void expect_plain_labels(const char* screen_name) {
    SCOPED_TRACE(screen_name);
    int checked = 0;
    for (QLabel* l : app->findChildren<QLabel*>()) {
      if (!l->pixmap().isNull() || l->objectName() == QLatin1String("qr")) continue;
      EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString() << ": " << l->text().toStdString();
      ++checked;
    }
    EXPECT_GE(checked, 3);
  }
};

TEST_F(RealBoxesTest, EveryLabelOfEveryScreenIsPlainText) {
  expect_plain_labels("setup");
  open_and_refresh();
  expect_plain_labels("wallet");
  click("lock");
  settle();
  expect_plain_labels("unlock");
}

TEST_F(RealBoxesTest, ServiceRefusalWithMarkupIsShownAsText) {
  const std::string rich = RICH[0] + RICH[2];
  services.set_broadcast_reply(400, {{"error", rich}});
  open_and_refresh();
  screen::to(*app)->setText(QString::fromStdString(OUTSIDE));
  screen::amt(*app)->setText(QStringLiteral("0.001"));
  screen::fee(*app)->setEditText(QStringLiteral("10 (normal)"));
  BoxWatcher watcher;
  click("send");
  ASSERT_TRUE(wait_until([&] { return watcher.seen.size() == 2; }));
  EXPECT_EQ(watcher.seen[0].title, "Confirmar envío");
  const SeenBox& refusal = watcher.seen[1];
  EXPECT_EQ(refusal.title, "Error");
  EXPECT_EQ(refusal.label_format, Qt::PlainText);
  EXPECT_EQ(refusal.label_text, "El servicio rechazó la transacción. Motivo indicado por el servicio: «" + rich + "»");
}

}  // namespace
}  // namespace gui_test
