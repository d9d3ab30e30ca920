// Labels and coin control in the window, against the fake services: the
// history's "Etiqueta" column and its button, the receive address's label,
// the "Concepto" of a payment, the "Monedas" tab (columns, newest first,
// freezing, ticking coins to pay from, tracking deposits), the BIP-329 menu
// entries, and everything fitting the window's width.
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>

#include "open_wallet_fixture.h"

namespace gui_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Matches the whole text of column 1, which holds the transaction id, and gives null when no row
// has it. The tests call this again after an action that may rebuild the list, since the tree owns
// its items and a pointer kept from before could dangle.
QTreeWidgetItem* history_row(QTreeWidget* tree, const std::string& txid) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (tree->topLevelItem(i)->text(1).toStdString() == txid) return tree->topLevelItem(i);
  return nullptr;
}

// A coin's key is its transaction id, a colon and the output number, kept under Qt::UserRole in
// column 0. Matching only the start lets a test pass the id alone; if a transaction had two coins
// in the list, the topmost would be returned.
QTreeWidgetItem* coin_row(QTreeWidget* coins, const std::string& txid) {
  for (int i = 0; i < coins->topLevelItemCount(); ++i)
    if (coins->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString().starts_with(txid))
      return coins->topLevelItem(i);
  return nullptr;
}

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, so a
// missing export shows up as a failed text match in the caller.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test starts with the wallet open and its first refresh done, so the history and the coin
// list are already filled when the test body begins.
class LabelsCoinsTest : public OpenWalletTest {
 protected:
  void SetUp() override {
    OpenWalletTest::SetUp();
    // A fatal ASSERT leaves only the function it stands in, so a failure in the base SetUp still
    // returns here. Without this check the refresh would run on a window that may not exist.
    if (HasFatalFailure()) return;
    open_and_refresh();
  }
  QTabWidget* tabs() { return find<QTabWidget>(*app, "tabs"); }
  QPushButton* button(const char* name) { return find<QPushButton>(*app, name); }
  // Clears the old selection first, so the buttons that depend on the selection see exactly one
  // row. On a null item the ASSERT leaves this helper only: the test is marked failed but its
  // caller goes on, with nothing selected.
  void select_only(QTreeWidget* tree, QTreeWidgetItem* item) {
    tree->clearSelection();
    ASSERT_NE(item, nullptr);
    item->setSelected(true);
  }
};

// Takes one label through its whole life: set, changed, left alone by a cancel, erased, and kept
// across a refresh. The button works on a single selected row, so it must be disabled both for
// none and for two.
TEST_F(LabelsCoinsTest, TheHistoryLabelColumnIsSetFromTheSelectedRow) {
  tabs()->setCurrentIndex(2);
  QTreeWidget* tree = screen::tree(*app);
  EXPECT_EQ(tree->headerItem()->text(3).toStdString(), "Etiqueta");
  QPushButton* label = button("labelTxButton");
  ASSERT_NE(label, nullptr);
  EXPECT_FALSE(label->isEnabled()) << "nothing selected";
  tree->topLevelItem(0)->setSelected(true);
  tree->topLevelItem(1)->setSelected(true);
  EXPECT_FALSE(label->isEnabled()) << "two selected";

  select_only(tree, history_row(tree, TX_A));
  ASSERT_TRUE(label->isEnabled());
  // The blanks and the newline around the text are there to be trimmed: the column must show
  // "Nómina de marzo" alone.
  dialogs->texts.push_back("  Nómina de marzo\n");
  click("labelTxButton");
  EXPECT_EQ(dialogs->shown.back().title, "Etiqueta del movimiento");
  EXPECT_EQ(dialogs->offered_texts.back(), "");
  EXPECT_EQ(history_row(tree, TX_A)->text(3).toStdString(), "Nómina de marzo");
  EXPECT_TRUE(history_row(tree, TX_A)->isSelected()) << "the row stays selected";

  // Changed: the dialog starts from the label; cancelled, nothing changes.
  dialogs->texts.push_back("Nómina");
  click("labelTxButton");
  EXPECT_EQ(dialogs->offered_texts.back(), "Nómina de marzo");
  // Nothing is queued for this second click, because the first one used up "Nómina". The Recorder
  // then returns no value, which is how it plays a cancelled dialog.
  click("labelTxButton");
  EXPECT_EQ(history_row(tree, TX_A)->text(3).toStdString(), "Nómina");
  // Emptied, it is gone.
  dialogs->texts.push_back("");
  // An accepted empty text is not a cancel: it removes the entry itself, so the store's map of
  // transaction labels must be empty afterwards, not hold an empty string.
  click("labelTxButton");
  EXPECT_EQ(history_row(tree, TX_A)->text(3).toStdString(), "");
  EXPECT_TRUE(app->session().labels().txs().empty());

  // Kept across a refresh (and in the sealed file).
  dialogs->texts.push_back("Nómina");
  click("labelTxButton");
  click("refresh");
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(history_row(tree, TX_A)->text(3).toStdString(), "Nómina");
  EXPECT_TRUE(std::filesystem::exists(wallet::LABELS_FILE()));
}

// The history falls back on the label of the receiving address when a payment has none. The
// fallback is only for show: it is drawn in italics and is not offered as the starting text when
// the payment is labelled.
TEST_F(LabelsCoinsTest, TheReceiveAddressLabelShowsThereAndOnPaymentsToItUntilTheyHaveTheirOwn) {
  ASSERT_EQ(app->recv(), 3u);
  EXPECT_EQ(screen::recv_label(*app)->text(), QString());
  dialogs->texts.push_back("Para Ana");
  click("labelAddressButton");
  EXPECT_EQ(dialogs->shown.back().title, "Etiqueta de la dirección");
  EXPECT_EQ(screen::recv_label(*app)->text().toStdString(), "Etiqueta: Para Ana");
  EXPECT_EQ(app->session().labels().addr(r(3)), "Para Ana");
  // Another address shows its own (none).
  click("new_address");
  EXPECT_EQ(screen::recv_label(*app)->text(), QString());

  // A payment arrives at it.
  const std::string paid(64, 'd');
  // The coin and the transaction carry the same id, address and amount, so the next refresh brings
  // in one consistent unconfirmed payment of 7000 satoshis to the address labelled above.
  services.set_report(r(3), {{"used", true},
                             {"utxos", wallet::Json::array({coin_item(paid, 0, 7000, false)})},
                             {"txs", wallet::Json::array({receipt_tx(paid, r(3), 7000, 0)})}});
  click("refresh");
  ASSERT_TRUE(wait_idle());
  QTreeWidget* tree = screen::tree(*app);
  QTreeWidgetItem* row = history_row(tree, paid);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(3).toStdString(), "Para Ana");
  EXPECT_TRUE(row->font(3).italic()) << "the address's, not the payment's own";
  EXPECT_EQ(history_row(tree, TX_A)->text(3).toStdString(), "");

  select_only(tree, row);
  dialogs->texts.push_back("Cumpleaños de Ana");
  click("labelTxButton");
  EXPECT_EQ(dialogs->offered_texts.back(), "") << "the payment had no label of its own";
  // Looked up again instead of reusing row, which labelling may have replaced.
  row = history_row(tree, paid);
  EXPECT_EQ(row->text(3).toStdString(), "Cumpleaños de Ana");
  EXPECT_FALSE(row->font(3).italic());
}

TEST_F(LabelsCoinsTest, TheCoinsTabListsEveryCoinNewestFirst) {
  tabs()->setCurrentIndex(3);
  EXPECT_EQ(tabs()->tabText(3).toStdString(), "Monedas");
  QTreeWidget* coins = screen::coins(*app);
  ASSERT_NE(coins, nullptr);
  ASSERT_EQ(coins->columnCount(), 6);
  const char* headings[] = {"Usar", "Dirección", "BTC", "Confirmada", "Estado", "Etiqueta"};
  // The header keeps two things per column: the visible heading as text and a short key under
  // Qt::UserRole. Both arrays are read by column index, so a new column needs an entry in each, at
  // its place, and a new count.
  const char* ids[] = {"u", "a", "v", "c", "s", "l"};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(coins->headerItem()->text(c).toStdString(), headings[c]);
    EXPECT_EQ(coins->headerItem()->data(c, Qt::UserRole).toString().toStdString(), ids[c]);
  }
  ASSERT_EQ(coins->topLevelItemCount(), 2);
  // The unconfirmed coin came last, so it is first.
  QTreeWidgetItem* first = coins->topLevelItem(0);
  // This is the string coin_row searches, here checked in full with its output number.
  EXPECT_EQ(first->data(0, Qt::UserRole).toString().toStdString(), TX_B + ":0");
  EXPECT_EQ(first->text(1).toStdString(), r(2));
  EXPECT_EQ(first->text(2).toStdString(), "0.00500000");
  EXPECT_EQ(first->text(3).toStdString(), "no");
  EXPECT_EQ(first->text(4).toStdString(), "");
  EXPECT_EQ(first->checkState(0), Qt::Unchecked);
  QTreeWidgetItem* second = coins->topLevelItem(1);
  EXPECT_EQ(second->text(1).toStdString(), r(0));
  EXPECT_EQ(second->text(2).toStdString(), "0.01000000");
  EXPECT_EQ(second->text(3).toStdString(), "sí");

  // A coin label, and the address's label shown for a coin without one.
  app->session().label_address(r(0), "Ahorro");
  // The address label above was set through the session, not through the window. The list is read
  // only after the coin has been labelled by its button, so the test relies on that click to bring
  // both labels up to date.
  select_only(coins, coin_row(coins, TX_B));
  dialogs->texts.push_back("Regalo");
  click("labelCoinButton");
  EXPECT_EQ(dialogs->shown.back().title, "Etiqueta de la moneda");
  EXPECT_EQ(coin_row(coins, TX_B)->text(5).toStdString(), "Regalo");
  EXPECT_EQ(coin_row(coins, TX_A)->text(5).toStdString(), "Ahorro");
  EXPECT_TRUE(coin_row(coins, TX_A)->font(5).italic());
  // isVisibleTo asks whether the note would show if its tab page did, so the answer does not
  // depend on the window itself being on screen.
  EXPECT_FALSE(find<QLabel>(*app, "trackingNote")->isVisibleTo(tabs()->widget(3)));
}

// Freezes the confirmed coin, tries a payment that would need it, then thaws it. The row must stay
// selected throughout, because the freeze and unfreeze buttons act on the selection.
TEST_F(LabelsCoinsTest, FrozenCoinsAreMarkedCannotBeTickedAndTheBalanceSaysHowMuch) {
  tabs()->setCurrentIndex(3);
  QTreeWidget* coins = screen::coins(*app);
  EXPECT_FALSE(button("freezeButton")->isEnabled());
  EXPECT_FALSE(button("unfreezeButton")->isEnabled());
  select_only(coins, coin_row(coins, TX_A));
  EXPECT_TRUE(button("freezeButton")->isEnabled());
  EXPECT_FALSE(button("unfreezeButton")->isEnabled());
  click("freezeButton");

  QTreeWidgetItem* row = coin_row(coins, TX_A);
  EXPECT_EQ(row->text(4).toStdString(), "Congelada");
  // Both are checked because a view draws a box whenever the check state role holds a value:
  // dropping the flag alone would leave a box on screen that does not react.
  EXPECT_FALSE(row->flags() & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(row->data(0, Qt::CheckStateRole).isValid()) << "no box to tick";
  EXPECT_TRUE(row->isSelected());
  // The total still counts the frozen coin: 0.005 pending plus 0.010 frozen makes 0.015.
  EXPECT_EQ(screen::bal(*app)->text().toStdString(),
            "Saldo: 0.01500000 BTC  (0.00500000 pendiente, 0.01000000 congelado)");
  EXPECT_FALSE(button("freezeButton")->isEnabled());
  EXPECT_TRUE(button("unfreezeButton")->isEnabled());

  // A payment now cannot reach the frozen coin, and says so; the focus goes
  // where the amount is typed.
  screen::to(*app)->setText(QString::fromStdString(OUTSIDE));
  // The amount is chosen between the two sums: 0.006 is more than the 0.005 left unfrozen but less
  // than the 0.015 total, so freezing is what makes the payment fail.
  screen::amt(*app)->setText(QStringLiteral("0.006"));
  screen::fee(*app)->setEditText(QStringLiteral("10"));
  click("send");
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(dialogs->shown.back(),
            (Shown{"error", "Error",
                   "Tu saldo disponible está congelado: hay 0.01000000 BTC en monedas congeladas y sin ellas no "
                   "alcanza para este pago. Descongélalas en «Monedas» para gastarlas."}));
  // The window's focusWidget is the child that last took the focus, and it can be read even while
  // the window is not the active one.
  EXPECT_EQ(app->focusWidget(), screen::amt(*app));

  // No row is selected again here: the button still acts on the coin selected before the failed
  // payment.
  click("unfreezeButton");
  EXPECT_EQ(coin_row(coins, TX_A)->text(4).toStdString(), "");
  EXPECT_EQ(coin_row(coins, TX_A)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: 0.01500000 BTC  (0.00500000 pendiente)");
}

// Ticking limits a payment to the chosen coins, even when another coin would cover it. The same
// ticked coin is used for a payment it cannot cover and then for one it can.
TEST_F(LabelsCoinsTest, TickedCoinsAreTheOnesAPaymentSpends) {
  QTreeWidget* coins = screen::coins(*app);
  // setCheckState makes the tree emit itemChanged, as a click on the box would, so no mouse has to
  // be simulated.
  coin_row(coins, TX_B)->setCheckState(0, Qt::Checked);
  EXPECT_FALSE(screen::chosen(*app)->isHidden());
  EXPECT_EQ(screen::chosen(*app)->text().toStdString(), "Pagando con 1 moneda elegida");
  coin_row(coins, TX_A)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(screen::chosen(*app)->text().toStdString(), "Pagando con 2 monedas elegidas");
  coin_row(coins, TX_A)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(screen::chosen(*app)->text().toStdString(), "Pagando con 1 moneda elegida");

  // Too few: said plainly, nothing sent.
  screen::to(*app)->setText(QString::fromStdString(OUTSIDE));
  // The ticked coin holds 0.005, too little for 0.006. The unticked one holds 0.01 and would be
  // enough, so the refusal shows that it is not drawn in.
  screen::amt(*app)->setText(QStringLiteral("0.006"));
  screen::fee(*app)->setEditText(QStringLiteral("10"));
  click("send");
  ASSERT_TRUE(wait_idle());
  EXPECT_THAT(dialogs->shown.back().text, StartsWith("Las monedas elegidas no bastan"));

  // Enough: the payment spends exactly the ticked coin (the largest-first
  // choice would have been the other one).
  screen::amt(*app)->setText(QStringLiteral("0.001"));
  screen::concept_entry(*app)->setText(QStringLiteral("Cena con Luis"));
  // No answer is queued, so the confirmation question takes this default.
  dialogs->answer = true;
  click("send");
  // The payment finishes in the event loop after the click returns. Waiting for the broadcast
  // first guards the back() below against an empty list; waiting for idle lets the window catch up
  // before it is read.
  ASSERT_TRUE(wait_until([&] { return !services.broadcasts().empty(); }));
  ASSERT_TRUE(wait_idle());
  const bitcoin::Transaction tx = bitcoin::parse(bitcoin::from_hex(services.broadcasts().back()));
  ASSERT_EQ(tx.inputs.size(), 1u);
  // Compared as bytes, not as text, because a serialized transaction holds a previous id in the
  // reverse of its written order.
  EXPECT_EQ(tx.inputs[0].prevout.hash, wallet::Txid::from_hex(TX_B)->bytes());
  EXPECT_EQ(dialogs->shown.back().title, "Enviada");
  // Spent: no longer listed nor chosen; the concept has labelled it.
  EXPECT_EQ(coin_row(coins, TX_B), nullptr);
  EXPECT_TRUE(screen::chosen(*app)->isHidden());
  EXPECT_EQ(screen::concept_entry(*app)->text(), QString());
  // The id is worked out from the transaction that was broadcast, so the label is looked up under
  // the id the network would use.
  const std::string txid = bitcoin::txid(tx);
  EXPECT_EQ(app->session().labels().tx(*wallet::Txid::from_hex(txid)), "Cena con Luis");
}

// A deposit of 600 satoshis lands on an address that had already received TX_A. The coin gets a
// mark and a tooltip, and the tab shows its note, until the coin is frozen.
TEST_F(LabelsCoinsTest, ATinyDepositOnAUsedAddressIsMarkedAndExplained) {
  const std::string dust(64, 'e');
  // TX_A's coin and receipt are listed again beside the new ones, since this report now speaks for
  // the whole address and the test still looks for TX_A's row.
  wallet::Json report = {
      {"used", true},
      {"utxos", wallet::Json::array({coin_item(TX_A, 0, 1000000, true), coin_item(dust, 0, 600, false)})},
      {"txs", wallet::Json::array({receipt_tx(dust, r(0), 600, 0), receipt_tx(TX_A, r(0), 1000000, 1700000000)})}};
  services.set_report(r(0), report);
  click("refresh");
  ASSERT_TRUE(wait_idle());
  tabs()->setCurrentIndex(3);
  QTreeWidget* coins = screen::coins(*app);
  QTreeWidgetItem* row = coin_row(coins, dust);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(4).toStdString(), "⚠ Posible rastreo");
  EXPECT_THAT(row->toolTip(4).toStdString(), HasSubstr("dirección que ya había recibido"));
  QLabel* note = find<QLabel>(*app, "trackingNote");
  EXPECT_TRUE(note->isVisibleTo(tabs()->widget(3)));
  EXPECT_THAT(note->text().toStdString(), HasSubstr("Posible rastreo"));
  EXPECT_EQ(coin_row(coins, TX_A)->text(4).toStdString(), "");

  // Frozen, it is no longer a danger: the line goes.
  select_only(coins, row);
  click("freezeButton");
  // The state column shows one state at a time, and frozen takes the place of the warning.
  EXPECT_EQ(coin_row(coins, dust)->text(4).toStdString(), "Congelada");
  EXPECT_FALSE(note->isVisibleTo(tabs()->widget(3)));
}

// Exports one label and one frozen coin, then imports a file with a broken line and one with lines
// of three sorts. The menu actions are triggered directly, without opening the menu.
TEST_F(LabelsCoinsTest, LabelsGoOutAndComeBackThroughTheMenu) {
  auto* menu = find<QToolButton>(*app, "walletMenu")->menu();
  QAction* export_action = menu->findChild<QAction*>("exportLabelsAction");
  QAction* import_action = menu->findChild<QAction*>("importLabelsAction");
  ASSERT_NE(export_action, nullptr);
  ASSERT_NE(import_action, nullptr);
  EXPECT_EQ(export_action->text().toStdString(), "Exportar etiquetas (BIP-329)");
  EXPECT_EQ(import_action->text().toStdString(), "Importar etiquetas (BIP-329)");

  app->session().label_tx(*wallet::Txid::from_hex(TX_A), "Nómina");
  app->session().freeze(wallet::Outpoint{*wallet::Txid::from_hex(TX_B), 0}, true);
  const std::filesystem::path file = home.path() / "etiquetas.jsonl";
  // Paths are queued before each trigger, because the Recorder treats an empty queue as a
  // cancelled file chooser.
  dialogs->save_paths.push_back(file.string());
  export_action->trigger();
  // The last entry is the closing message and the one before it is the file chooser, whose text is
  // the suggested file name.
  EXPECT_EQ(dialogs->shown.at(dialogs->shown.size() - 2).text, "etiquetas.jsonl");
  EXPECT_EQ(dialogs->shown.back().title, "Exportado");
  EXPECT_THAT(dialogs->shown.back().text, StartsWith("2 líneas guardadas en"));
  const std::string text = read_all(file);
  EXPECT_THAT(text, HasSubstr("\"type\": \"tx\", \"ref\": \"" + TX_A + "\", \"label\": \"N\\u00f3mina\""));
  EXPECT_THAT(text, HasSubstr("\"type\": \"output\", \"ref\": \"" + TX_B + ":0\", \"spendable\": false"));

  // A malformed line: named, and nothing taken.
  const std::filesystem::path bad = home.path() / "mal.jsonl";
  // The first line is valid and the second is not, so TX_C staying unlabelled shows that an import
  // takes all or nothing. The unnamed stream closes at the end of the statement, so the file is
  // complete before it is read.
  std::ofstream(bad) << "{\"type\": \"tx\", \"ref\": \"" << TX_C << "\", \"label\": \"x\"}\n{roto\n";
  dialogs->open_paths.push_back(bad.string());
  import_action->trigger();
  EXPECT_EQ(dialogs->shown.back().kind, "error");
  EXPECT_THAT(dialogs->shown.back().text, HasSubstr("La línea 2"));
  EXPECT_EQ(app->session().labels().tx(*wallet::Txid::from_hex(TX_C)), "");

  // A good one: every line for this wallet taken, the rest counted.
  const std::filesystem::path good = home.path() / "bien.jsonl";
  // One line for each outcome: a transaction of this wallet is taken, an address outside it is
  // skipped, and a type the store does not keep is skipped. The message must count one of each.
  std::ofstream(good) << "{\"type\": \"tx\", \"ref\": \"" << TX_C << "\", \"label\": \"Luz\"}\n"
                      << "{\"type\": \"addr\", \"ref\": \"" << OUTSIDE << "\", \"label\": \"ajena\"}\n"
                      << "{\"type\": \"xpub\", \"ref\": \"xpub661\", \"label\": \"x\"}\n";
  dialogs->open_paths.push_back(good.string());
  import_action->trigger();
  EXPECT_EQ(dialogs->shown.back().title, "Importado");
  EXPECT_EQ(dialogs->shown.back().text,
            "Importadas: 1 línea.\nOmitidas por ser de un tipo que esta wallet no guarda: 1 línea.\n"
            "Omitidas por ser de otra wallet: 1 línea.");
  EXPECT_EQ(history_row(screen::tree(*app), TX_C)->text(3).toStdString(), "Luz");
}

// Thawing makes a coin spendable again, so an import that does it needs consent, while one that
// only freezes does not. The same file is first declined and then accepted.
TEST_F(LabelsCoinsTest, AnImportThatThawsCoinsAsksFirstAndSaysWhatItFrozeAndThawed) {
  QAction* import_action = find<QToolButton>(*app, "walletMenu")->menu()->findChild<QAction*>("importLabelsAction");
  ASSERT_NE(import_action, nullptr);
  const wallet::Outpoint coin_a{*wallet::Txid::from_hex(TX_A), 0}, coin_b{*wallet::Txid::from_hex(TX_B), 0};
  // Coin B starts frozen and coin A does not. The file reverses both, which gives the one thawed
  // and one frozen coin in the question and in the final message.
  app->session().freeze(coin_b, true);
  const std::filesystem::path file = home.path() / "descongela.jsonl";
  std::ofstream(file) << "{\"type\": \"output\", \"ref\": \"" << TX_B << ":0\", \"spendable\": true}\n"
                      << "{\"type\": \"output\", \"ref\": \"" << TX_A << ":0\", \"spendable\": false}\n";
  const std::string question =
      "El archivo descongela 1 moneda de esta wallet: los próximos pagos podrán gastarla.\n"
      "También congela 1 moneda.\n\n¿Importar las etiquetas?";

  // Declined: nothing is taken.
  const wallet::LabelStore before = app->session().labels();
  dialogs->shown.clear();
  // A queued answer goes before the Recorder's default, which is yes.
  dialogs->answers.push_back(false);
  dialogs->open_paths.push_back(file.string());
  import_action->trigger();
  ASSERT_EQ(dialogs->shown.size(), 2u);  // the file chooser, then the question
  EXPECT_EQ(dialogs->shown[1].kind, "question");
  EXPECT_EQ(dialogs->shown[1].title, "Importar etiquetas (BIP-329)");
  EXPECT_EQ(dialogs->shown[1].text, question);
  EXPECT_EQ(app->session().labels(), before);

  // Agreed: taken, and the counts told.
  dialogs->shown.clear();
  dialogs->answers.push_back(true);
  dialogs->open_paths.push_back(file.string());
  import_action->trigger();
  ASSERT_EQ(dialogs->shown.size(), 3u);
  EXPECT_EQ(dialogs->shown[1].text, question);
  EXPECT_EQ(dialogs->shown[2].title, "Importado");
  EXPECT_EQ(dialogs->shown[2].text, "Importadas: 2 líneas.\nCongeladas: 1 moneda.\nDescongeladas: 1 moneda.");
  EXPECT_FALSE(app->session().labels().frozen(coin_b));
  EXPECT_TRUE(app->session().labels().frozen(coin_a));
  EXPECT_EQ(coin_row(screen::coins(*app), TX_B)->text(4).toStdString(), "") << "the list shows it at once";
  EXPECT_EQ(coin_row(screen::coins(*app), TX_A)->text(4).toStdString(), "Congelada");

  // Freezing alone asks nothing.
  std::ofstream(file, std::ios::trunc) << "{\"type\": \"output\", \"ref\": \"" << TX_B
                                       << ":0\", \"spendable\": false}\n";
  dialogs->shown.clear();
  dialogs->open_paths.push_back(file.string());
  import_action->trigger();
  // The Recorder would have said yes to a question, so the import would succeed either way. Only
  // the two entries, the file chooser and then an info message, show that none was asked.
  ASSERT_EQ(dialogs->shown.size(), 2u);
  EXPECT_EQ(dialogs->shown[1].kind, "info");
  EXPECT_EQ(dialogs->shown[1].text, "Importadas: 1 línea.\nCongeladas: 1 moneda.");
  EXPECT_TRUE(app->session().labels().frozen(coin_b));
}

// Loads the window with wide content, a label of 255 letters W and a frozen coin, then checks that
// no tab stretches it and that both lists keep room for their labels.
TEST_F(LabelsCoinsTest, EveryTabFitsTheWindowsWidth) {
  app->session().label_tx(*wallet::Txid::from_hex(TX_A), std::string(255, 'W'));
  QTreeWidget* coins = screen::coins(*app);
  select_only(coins, coin_row(coins, TX_A));
  click("freezeButton");
  for (int t = 0; t < tabs()->count(); ++t) {
    tabs()->setCurrentIndex(t);
    // The new tab's layout may still be waiting as posted events, so these run before any width is
    // read.
    settle();
    SCOPED_TRACE(tabs()->tabText(t).toStdString());
    EXPECT_EQ(app->width(), 760);
    QWidget* tab = tabs()->widget(t);
    // If a tab's smallest width were larger than the width it was given, its contents would be cut
    // off or push the window wider.
    EXPECT_LE(tab->minimumSizeHint().width(), tab->width());
  }
  // The fixed columns leave the label column room of its own.
  for (QTreeWidget* list : {screen::tree(*app), coins}) {
    int fixed = 0;
    // Adds up each column but the last. In the coin list that is columns 0 to 4, and what remains
    // of the viewport belongs to column 5, the label. This comes after the loop above, which has
    // shown each tab and so laid out both lists.
    for (int c = 0; c + 1 < list->columnCount(); ++c) fixed += list->columnWidth(c);
    EXPECT_GE(list->viewport()->width() - fixed, 150) << list->objectName().toStdString();
  }
}

}  // namespace
}  // namespace gui_test
