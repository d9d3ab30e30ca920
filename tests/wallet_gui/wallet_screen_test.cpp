// The wallet screen against the fake services: layout, what a refresh fills
// in, new addresses, copy, the explorer page, and the lifecycle rules for
// failed refreshes, bad fee answers and locking while a refresh runs.
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>

#include <map>

#include <gmock/gmock.h>

#include "open_wallet_fixture.h"
#include "url_catcher.h"
#include "wallet_gui/balance_line.h"
#include "wallet_gui/qr.h"

namespace gui_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;

const Rows FIRST_HISTORY = {
    {"Sin confirmar", TX_B, "+0.00500000"},
    {"2023-11-14 19:13", TX_A, "+0.01000000"},
    {"2023-07-22 01:26", TX_C, "-0.00020141"},
};
const std::vector<std::string> FEES = {"20 (fast)", "10 (normal)", "5 (slow)", "2 (economy)"};

class WalletScreenTest : public OpenWalletTest {
 protected:
  QTabWidget* tabs() { return find<QTabWidget>(*app, "tabs"); }
  std::string shown_address() { return screen::addr(*app)->text().toStdString(); }
  // Receive address 2 holds an unconfirmed 0.005 BTC, or nothing.
  void set_pending(bool pending) {
    if (pending)
      services.set_report(r(2), {{"used", true},
                                 {"utxos", wallet::Json::array({coin_item(TX_B, 0, 500000, false)})},
                                 {"txs", wallet::Json::array({receipt_tx(TX_B, r(2), 500000, 0)})}});
    else
      services.set_report(r(2), {{"used", false}});
  }
};

TEST_F(WalletScreenTest, LayoutBeforeTheFirstRefreshCompletes) {
  services.hold(true);
  app->open(ABANDON, "");
  ASSERT_TRUE(wait_held(1));

  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: …");
  EXPECT_EQ(screen::bal(*app)->font().pointSize(), 16);
  EXPECT_TRUE(screen::bal(*app)->font().bold());
  EXPECT_EQ(status_text(*app).toStdString(), "Trabajando…");

  // Top bar: balance at the left, "Actualizar", "Bloquear" and the menu
  // button at the right end.
  auto* refresh = find<QPushButton>(*app, "refresh");
  auto* lock = find<QPushButton>(*app, "lock");
  EXPECT_EQ(refresh->text().toStdString(), "Actualizar");
  EXPECT_EQ(lock->text().toStdString(), "Bloquear");
  QWidget* page = lock->parentWidget();
  EXPECT_EQ(screen::bal(*app)->mapTo(page, QPoint(0, 0)).x(), 0);
  QWidget* menu = find<QWidget>(*app, "walletMenu");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->geometry().right(), page->width() - 1);
  EXPECT_EQ(lock->geometry().right() + 1, menu->geometry().left());
  EXPECT_EQ(refresh->geometry().right() + 1, lock->geometry().left());

  ASSERT_NE(tabs(), nullptr);
  ASSERT_EQ(tabs()->count(), 4);
  EXPECT_EQ(tabs()->tabText(0).toStdString(), "Recibir");
  EXPECT_EQ(tabs()->tabText(1).toStdString(), "Enviar");
  EXPECT_EQ(tabs()->tabText(2).toStdString(), "Movimientos");
  EXPECT_EQ(tabs()->tabText(3).toStdString(), "Monedas");
  EXPECT_EQ(tabs()->currentIndex(), 0);

  // Receive tab: index 0 while the refresh runs, QR of "bitcoin:" + address.
  EXPECT_EQ(shown_address(), r(0));
  EXPECT_EQ(app->recv(), 0u);
  EXPECT_EQ(screen::addr(*app)->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
  EXPECT_FALSE(screen::addr(*app)->isReadOnly());
  EXPECT_GE(screen::addr(*app)->width(), screen::addr(*app)->fontMetrics().horizontalAdvance(QString(64, '0')));
  EXPECT_EQ(screen::qr(*app)->pixmap().size(), QSize(220, 220));
  EXPECT_EQ(screen::qr(*app)->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
            gui::qr_image("bitcoin:" + r(0)).convertToFormat(QImage::Format_RGB32));
  auto* copy = find<QPushButton>(*app, "copy");
  auto* next = find<QPushButton>(*app, "new_address");
  EXPECT_EQ(copy->text().toStdString(), "Copiar");
  EXPECT_EQ(next->text().toStdString(), "Nueva dirección");
  EXPECT_LT(copy->mapTo(app.get(), QPoint(0, 0)).x(), next->mapTo(app.get(), QPoint(0, 0)).x());

  // Send form: empty, box unticked, fee box editable and without choices.
  EXPECT_EQ(screen::to(*app)->text(), QString());
  EXPECT_EQ(screen::amt(*app)->text(), QString());
  EXPECT_EQ(screen::all(*app)->text().toStdString(), "Enviar todo el saldo");
  EXPECT_FALSE(screen::all(*app)->isChecked());
  EXPECT_TRUE(screen::fee(*app)->isEditable());
  EXPECT_EQ(screen::fee(*app)->count(), 0);
  EXPECT_EQ(screen::fee(*app)->currentText(), QString());
  EXPECT_EQ(find<QPushButton>(*app, "send")->text().toStdString(), "Revisar, firmar y enviar");
  // As read: the "&" before each label's Alt letter is not drawn.
  std::vector<std::string> labels;
  for (QLabel* l : tabs()->widget(1)->findChildren<QLabel*>())
    if (!l->isHidden()) labels.push_back(QString(l->text()).remove(QLatin1Char('&')).toStdString());
  EXPECT_THAT(labels,
              ElementsAre("Dirección destino:", "Importe (BTC):", "Concepto (opcional):", "Comisión (sat/vB):"));
  EXPECT_EQ(screen::concept_entry(*app)->text(), QString());
  EXPECT_EQ(screen::concept_entry(*app)->maxLength(), 255);
  EXPECT_TRUE(screen::chosen(*app)->isHidden()) << "no coins chosen";

  // History: headings only, four columns "f", "t", "d", "l"; the label
  // takes the rest of the width.
  QTreeWidget* tree = screen::tree(*app);
  ASSERT_EQ(tree->columnCount(), 4);
  const char* headings[] = {"Fecha", "TXID", "BTC", "Etiqueta"};
  const char* ids[] = {"f", "t", "d", "l"};
  const int widths[] = {125, 250, 105};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(tree->headerItem()->text(c).toStdString(), headings[c]);
    EXPECT_EQ(tree->headerItem()->data(c, Qt::UserRole).toString().toStdString(), ids[c]);
    if (c < 3) {
      EXPECT_EQ(tree->columnWidth(c), widths[c]);
    }
  }
  EXPECT_TRUE(tree->header()->stretchLastSection());
  EXPECT_FALSE(tree->rootIsDecorated());
  EXPECT_EQ(tree->topLevelItemCount(), 0);
}

TEST_F(WalletScreenTest, RefreshFillsBalanceHistoryFeesAndNextAddress) {
  open_and_refresh();
  EXPECT_TRUE(dialogs->shown.empty());
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: 0.01500000 BTC  (0.00500000 pendiente)");
  EXPECT_EQ(rows(screen::tree(*app)), FIRST_HISTORY);
  EXPECT_EQ(fee_items(screen::fee(*app)), FEES);
  EXPECT_EQ(screen::fee(*app)->currentText().toStdString(), "10 (normal)");
  // Indexes 0 and 2 used, 1 not: the address after the highest used one.
  EXPECT_EQ(app->recv(), 3u);
  EXPECT_EQ(shown_address(), r(3));
  EXPECT_EQ(screen::qr(*app)->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
            gui::qr_image("bitcoin:" + r(3)).convertToFormat(QImage::Format_RGB32));
  EXPECT_EQ(app->st()->utxos.size(), 2u);
  EXPECT_EQ(app->st()->next.at(wallet::RECEIVE), 3u);
  EXPECT_EQ(tabs()->currentIndex(), 0);
}

// How many lines of text w shows as drawn: the bands of pixel rows that hold
// ink, told from the background by their grey level.
int drawn_lines(QWidget* w) {
  const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const int background = qGray(w->palette().color(w->backgroundRole()).rgb());
  int bands = 0;
  bool in_band = false;
  for (int y = 0; y < img.height(); ++y) {
    bool ink = false;
    for (int x = 0; x < img.width() && !ink; ++x) ink = qAbs(qGray(img.pixel(x, y)) - background) > 80;
    if (ink && !in_band) ++bands;
    in_band = ink;
  }
  return bands;
}

// The balance: "Saldo: <total> BTC" on its line, the part in parentheses on
// the line below, which breaks nowhere but after a comma in it: never "BTC"
// or "pendiente)" alone on a line. The label is as high whatever it says.
TEST_F(WalletScreenTest, BalanceLineBreaksOnlyBetweenAmounts) {
  struct Case {
    const char* why;
    bool pending, frozen;
    int window_width;
    qsizetype lines;
  };
  const Case cases[] = {
      {"nothing pending: the total alone", false, false, 760, 1},
      {"pending below the total", true, false, 760, 2},
      {"pending and frozen on one line below", true, true, 760, 2},
      {"a wide window: the same", true, true, 1600, 2},
  };
  std::map<int, int> height_at;  // window width -> the balance's height
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    set_pending(c.pending);
    if (app->acc()) {
      app->session().freeze(*wallet::Outpoint::from_text(TX_A + ":0"), c.frozen);
      click("refresh");
      ASSERT_TRUE(wait_idle());
    } else {
      open_and_refresh();
    }
    app->resize(c.window_width, 600);
    settle();

    auto* bal = qobject_cast<gui::BalanceLine*>(screen::bal(*app));
    ASSERT_NE(bal, nullptr);
    const QString text = bal->text();
    ASSERT_EQ(text.contains(QStringLiteral("pendiente")), c.pending) << text.toStdString();
    ASSERT_EQ(text.contains(QStringLiteral("congelado")), c.frozen) << text.toStdString();
    const int width = bal->contentsRect().width();
    const QStringList lines = bal->lines();
    ASSERT_EQ(lines.size(), c.lines) << text.toStdString();
    EXPECT_TRUE(lines.front().endsWith(QStringLiteral(" BTC"))) << "the total alone on its line";
    EXPECT_LE(bal->fontMetrics().horizontalAdvance(lines.front()), width);
    // The part broken only after a comma: put back together it is the text.
    QString joined = lines.front();
    for (qsizetype i = 1; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i].toStdString());
      if (i > 1) EXPECT_TRUE(lines[i - 1].endsWith(QLatin1Char(',')));
      EXPECT_TRUE(lines[i].front() == QLatin1Char('(') || lines[i].front().isDigit());
      joined += (i == 1 ? QStringLiteral("  ") : QStringLiteral(" ")) + lines[i];
    }
    EXPECT_EQ(joined, text);
    // What is drawn: as many lines as that.
    EXPECT_EQ(drawn_lines(bal), lines.size());
    // As high with a part as without one: room for it is always kept.
    const auto [it, first] = height_at.emplace(c.window_width, bal->height());
    if (!first) EXPECT_EQ(bal->height(), it->second);
    EXPECT_GE(bal->height(), bal->fontMetrics().height() + QFontMetrics(QFont()).height() / 2);
    EXPECT_EQ(app->width(), c.window_width) << "the balance never widens the window";
  }
}

// Nothing under the pointer moves as the balance gains or loses a part, nor
// as coins are chosen: the top bar, the tabs and every field and button of
// the send form stay where they were.
TEST_F(WalletScreenTest, TheScreenKeepsItsGeometryWhateverItShows) {
  struct Case {
    const char* why;
    bool pending, frozen, chosen;
  };
  const Case cases[] = {
      {"a one-line balance", false, false, false},
      {"a two-line balance", true, false, false},
      {"a three-line balance", true, true, false},
      {"coins chosen", true, false, true},
      {"coins chosen, the balance on one line", false, false, true},
      {"nothing chosen again", false, false, false},
  };
  const char* watched[] = {"bal", "refresh", "lock", "walletMenu", "tabs", "to", "amt", "all",
                           "concept", "fee", "send"};
  std::optional<std::vector<QRect>> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    set_pending(c.pending);
    if (!app->acc()) {
      open_and_refresh();
      tabs()->setCurrentIndex(1);
    }
    const wallet::Outpoint a = *wallet::Outpoint::from_text(TX_A + ":0");
    app->session().freeze(a, c.frozen);
    app->session().choose(a, c.chosen);
    click("refresh");
    ASSERT_TRUE(wait_idle());
    settle();
    ASSERT_EQ(screen::bal(*app)->text().contains(QStringLiteral("congelado")), c.frozen);
    ASSERT_EQ(screen::chosen(*app)->isHidden(), !c.chosen);

    std::vector<QRect> now;
    for (const char* name : watched) {
      QWidget* w = find<QWidget>(*app, name);
      ASSERT_NE(w, nullptr) << name;
      now.emplace_back(w->mapTo(app.get(), QPoint(0, 0)), w->size());
    }
    if (!first) {
      first = now;
      continue;
    }
    for (std::size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i], (*first)[i]) << watched[i];
  }
}

TEST_F(WalletScreenTest, BalanceWithoutPendingPartAndEmptyWallet) {
  services.set_report(r(2), {{"used", false}});
  open_and_refresh();
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: 0.01000000 BTC");

  services.set_report(r(0), {{"used", false}});
  services.set_fees({{"fast", 12.5}, {"normal", 7}, {"slow", 3.25}, {"economy", 1}});
  click("refresh");
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: 0.00000000 BTC");
  EXPECT_TRUE(rows(screen::tree(*app)).empty());
  EXPECT_THAT(fee_items(screen::fee(*app)), ElementsAre("12.5 (fast)", "7 (normal)", "3.25 (slow)", "1 (economy)"));
  EXPECT_EQ(screen::fee(*app)->currentText().toStdString(), "7 (normal)");
  EXPECT_EQ(shown_address(), r(0));
}

TEST_F(WalletScreenTest, NewAddressThenRefreshGoesBackToTheNextUnused) {
  open_and_refresh();
  ASSERT_EQ(app->recv(), 3u);
  for (int k = 0; k < 3; ++k) click("new_address");
  EXPECT_EQ(app->recv(), 6u);
  EXPECT_EQ(shown_address(), r(6));
  EXPECT_EQ(screen::qr(*app)->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
            gui::qr_image("bitcoin:" + r(6)).convertToFormat(QImage::Format_RGB32));

  // A refresh jumps to index 0 at once, then to the next unused one.
  click("refresh");
  EXPECT_EQ(shown_address(), r(0));
  EXPECT_EQ(app->recv(), 0u);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(shown_address(), r(3));

  // Once index 4 has been used meanwhile, the next one is 5.
  services.set_report(r(4), {{"used", true},
                             {"utxos", wallet::Json::array({coin_item(std::string(64, 'd'), 0, 7000, false)})},
                             {"txs", wallet::Json::array({receipt_tx(std::string(64, 'd'), r(4), 7000, 0)})}});
  click("refresh");
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(shown_address(), r(5));
  EXPECT_EQ(app->recv(), 5u);
}

TEST_F(WalletScreenTest, CopyTakesWhatTheEntryHolds) {
  open_and_refresh();
  click("copy");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), r(3));
  screen::addr(*app)->setText(QStringLiteral("bc1q editada a mano"));
  click("copy");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "bc1q editada a mano");
  // Editing the entry does not change the QR code.
  EXPECT_EQ(screen::qr(*app)->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
            gui::qr_image("bitcoin:" + r(3)).convertToFormat(QImage::Format_RGB32));
}

TEST_F(WalletScreenTest, DoubleClickOpensTheExplorerPageOfTheSelectedRow) {
  UrlCatcher browser;
  open_and_refresh();
  QTreeWidget* tree = screen::tree(*app);
  tabs()->setCurrentIndex(2);
  auto double_click = [&](QPoint at) {
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, tree->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(tree->viewport(), &dbl);
  };
  const QPoint below_rows(20, tree->viewport()->height() - 5);

  double_click(below_rows);
  EXPECT_TRUE(browser.opened.isEmpty()) << "nothing selected, nothing opened";

  // The row comes from the selection, not from where the pointer is; with
  // several selected, the top-most one.
  tree->topLevelItem(2)->setSelected(true);
  tree->topLevelItem(1)->setSelected(true);
  double_click(below_rows);
  ASSERT_EQ(browser.opened.size(), 1);
  EXPECT_EQ(browser.opened[0].toStdString(), wallet::tx_page_url(TX_A, services.endpoints()));
  EXPECT_THAT(browser.opened[0].toStdString(), HasSubstr("/tx/" + TX_A));

  // An ordinary double-click on a row: its first press selects the row, the
  // double-click then opens it.
  tree->clearSelection();
  const QPoint on_row = tree->visualItemRect(tree->topLevelItem(0)).center();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, on_row);
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, on_row);
  ASSERT_EQ(browser.opened.size(), 2);
  EXPECT_EQ(browser.opened[1].toStdString(), wallet::tx_page_url(TX_B, services.endpoints()));
}

TEST_F(WalletScreenTest, FailedRefreshLeavesEverythingAsItWas) {
  open_and_refresh();
  const wallet::WalletState before = *app->st();
  const std::string balance = screen::bal(*app)->text().toStdString();

  services.fail_everything(true);
  click("refresh");
  ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty(); }));
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].kind, "error");
  EXPECT_EQ(dialogs->shown[0].title, "Error");
  EXPECT_THAT(dialogs->shown[0].text, HasSubstr("500")) << "the explorer's failure reaches the user";
  EXPECT_EQ(status_text(*app), QString());
  EXPECT_EQ(*app->st(), before);
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), balance);
  EXPECT_EQ(rows(screen::tree(*app)), FIRST_HISTORY);
  EXPECT_EQ(fee_items(screen::fee(*app)), FEES);
  EXPECT_EQ(screen::fee(*app)->currentText().toStdString(), "10 (normal)");
  EXPECT_EQ(shown_address(), r(0)) << "the jump to index 0 stays";
}

TEST_F(WalletScreenTest, FeeAnswerMissingAMemberStopsAtTheFeeStep) {
  open_and_refresh();
  screen::fee(*app)->setEditText(QStringLiteral("33"));

  // New state: receive 2 is now confirmed, receive 5 received a coin.
  services.set_report(r(2), {{"used", true},
                             {"utxos", wallet::Json::array({coin_item(TX_B, 0, 500000, true)})},
                             {"txs", wallet::Json::array({receipt_tx(TX_B, r(2), 500000, 1700003600)})}});
  services.set_fees({{"fast", 20}, {"slow", 5}, {"economy", 2}});
  testing::internal::CaptureStderr();
  click("refresh");
  ASSERT_TRUE(wait_idle());
  settle();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("normal"));
  EXPECT_TRUE(dialogs->shown.empty());

  // st, balance and history are the new ones...
  EXPECT_EQ(app->st()->utxos.size(), 2u);
  EXPECT_TRUE(app->st()->utxos[1].confirmed);
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: 0.01500000 BTC");
  EXPECT_EQ(rows(screen::tree(*app)), (Rows{{"2023-11-14 20:13", TX_B, "+0.00500000"},
                                            {"2023-11-14 19:13", TX_A, "+0.01000000"},
                                            {"2023-07-22 01:26", TX_C, "-0.00020141"}}));
  // ...the fee box and the address are not.
  EXPECT_EQ(fee_items(screen::fee(*app)), FEES);
  EXPECT_EQ(screen::fee(*app)->currentText().toStdString(), "33");
  EXPECT_EQ(shown_address(), r(0));
}

TEST_F(WalletScreenTest, RateTypedBeforeTheRefreshCompletesIsReplaced) {
  open_and_refresh();
  services.hold(true);
  click("refresh");
  ASSERT_TRUE(wait_held(1));
  screen::fee(*app)->setEditText(QStringLiteral("33"));
  services.hold(false);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(screen::fee(*app)->currentText().toStdString(), "10 (normal)");
  EXPECT_EQ(fee_items(screen::fee(*app)), FEES);
}

TEST_F(WalletScreenTest, OverlappingRefreshesEachApplyTheirResult) {
  open_and_refresh();
  services.hold(true);
  click("refresh");
  click("refresh");
  ASSERT_TRUE(wait_held(2));
  services.set_report(r(0), {{"used", false}});
  services.hold(false);
  ASSERT_TRUE(wait_until([&] { return app->st()->utxos.size() == 1 && status_text(*app).isEmpty(); }));
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: 0.00500000 BTC  (0.00500000 pendiente)");
  EXPECT_TRUE(dialogs->shown.empty());
}

class LockTest : public WalletScreenTest {
 protected:
  void SetUp() override {
    WalletScreenTest::SetUp();
    write_wallet(ABANDON, "", "contraseña segura");
  }
  void unlock() {
    auto* entry = find<QLineEdit>(*app, "unlock_password");
    ASSERT_NE(entry, nullptr);
    entry->setText(QString::fromUtf8("contraseña segura"));
    click("open");
    ASSERT_NE(app->acc(), nullptr);
  }
};

TEST_F(LockTest, LockDropsTheAccountAndKeepsTheState) {
  open_and_refresh();
  const wallet::WalletState before = *app->st();
  click("lock");
  EXPECT_EQ(app->acc(), nullptr);
  EXPECT_EQ(screen::bal(*app), nullptr);
  ASSERT_NE(find<QLineEdit>(*app, "unlock_password"), nullptr);
  EXPECT_EQ(*app->st(), before);
  EXPECT_EQ(app->recv(), 3u);
  // A refresh with no wallet open does nothing at all.
  app->refresh();
  EXPECT_EQ(status_text(*app), QString());
}

TEST_F(LockTest, LockingWhileARefreshRunsOnlyStoresTheState) {
  open_and_refresh();
  services.hold(true);
  click("refresh");
  ASSERT_TRUE(wait_held(1));
  click("lock");
  ASSERT_NE(find<QLineEdit>(*app, "unlock_password"), nullptr);
  EXPECT_EQ(status_text(*app).toStdString(), "Trabajando…");
  find<QLineEdit>(*app, "unlock_password")->setText(QStringLiteral("a medio escribir"));

  services.set_report(r(2), {{"used", false}});
  services.hold(false);
  ASSERT_TRUE(wait_idle());
  settle();
  EXPECT_EQ(app->st()->utxos.size(), 1u) << "the late result is stored";
  EXPECT_TRUE(dialogs->shown.empty());
  EXPECT_EQ(app->acc(), nullptr);
  auto* entry = find<QLineEdit>(*app, "unlock_password");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->text().toStdString(), "a medio escribir");
  EXPECT_EQ(screen::bal(*app), nullptr);
}

// The screen a lock takes away is deleted later, from the event loop; its
// history list resets its model as it dies. The window may be gone by then,
// and nothing of the old screen may call into it (the sanitizer builds catch
// a call into a freed window here).
TEST_F(LockTest, ScreenTakenAwayDiesQuietlyAfterTheWindowIsGone) {
  open_and_refresh();
  QTreeWidget* tree = screen::tree(*app);
  ASSERT_EQ(rows(tree), FIRST_HISTORY);
  tree->topLevelItem(0)->setSelected(true);
  QPointer<QTreeWidget> old_tree(tree);
  click("lock");
  ASSERT_FALSE(old_tree.isNull()) << "the old screen waits for the event loop";
  app.reset();
  settle();
  EXPECT_TRUE(old_tree.isNull());
}

TEST_F(LockTest, UnlockedAgainBeforeTheLateResultItFillsTheNewScreen) {
  open_and_refresh();
  services.hold(true);
  click("refresh");
  ASSERT_TRUE(wait_held(1));
  click("lock");
  unlock();
  ASSERT_TRUE(wait_held(2));

  // The new screen starts afresh until a refresh completes.
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: …");
  EXPECT_TRUE(rows(screen::tree(*app)).empty());
  EXPECT_EQ(screen::fee(*app)->count(), 0);
  EXPECT_EQ(shown_address(), r(0));
  EXPECT_FALSE(screen::all(*app)->isChecked());
  EXPECT_EQ(tabs()->currentIndex(), 0);

  services.hold(false);
  ASSERT_TRUE(wait_until([&] { return services.held_requests() == 0 && screen::fee(*app)->count() == 4; }));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: 0.01500000 BTC  (0.00500000 pendiente)");
  EXPECT_EQ(rows(screen::tree(*app)), FIRST_HISTORY);
  EXPECT_EQ(shown_address(), r(3));
}

TEST_F(WalletScreenTest, NewAddressStopsAtTheLastOneTheScanWatches) {
  open_and_refresh();
  // After the refresh index 3 is shown ("next" 3): the scan watches up to
  // 3 + 20 - 1 = 22.
  ASSERT_EQ(screen::addr(*app)->text().toStdString(), r(3));
  for (int k = 0; k < 19; ++k) click("new_address");
  EXPECT_EQ(screen::addr(*app)->text().toStdString(), r(22));
  EXPECT_TRUE(dialogs->shown.empty());
  for (int k = 0; k < 2; ++k) {
    click("new_address");
    EXPECT_EQ(screen::addr(*app)->text().toStdString(), r(22)) << "it stays";
  }
  ASSERT_EQ(dialogs->shown.size(), 2u);
  EXPECT_EQ(dialogs->shown[0].kind, "info");
  EXPECT_EQ(dialogs->shown[0].title, "Nueva dirección");
  EXPECT_THAT(dialogs->shown[0].text, HasSubstr("solo vigila las 20 siguientes a la última usada"));
}

}  // namespace
}  // namespace gui_test
