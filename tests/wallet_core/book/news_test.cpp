// What the wallet tells the user by itself after a refresh: a payment that
// arrived, one of its own confirmed; each once, never again at the next
// refresh, and without amounts while locked. Then the same through the
// session, whose quiet refresh goes on while the wallet is locked.
#include <gmock/gmock.h>

#include "wallet_core/session_fixture.h"

namespace wallet::session_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Txid id(char c) { return as_txid(std::string(64, c)); }

HistoryEntry entry(char c, std::int64_t delta, bool confirmed) {
  HistoryEntry h;
  h.txid = id(c);
  h.delta = delta;
  h.confirmed = confirmed;
  if (confirmed) h.time = 1700000000;
  return h;
}

WalletState history(std::vector<HistoryEntry> txs) {
  WalletState st;
  st.txs = std::move(txs);
  return st;
}

TEST(NewsWatchTest, EachArrivalAndConfirmationIsToldOnce) {
  const Notice got_a{"Pago recibido", "Ha llegado un pago de 0.00100000 BTC a tu wallet."};
  const Notice paid_1{"Pago confirmado", "Tu pago de 0.00020141 BTC ya está confirmado."};
  struct Step {
    const char* why;
    std::vector<HistoryEntry> txs;
    bool open;
    std::vector<Notice> told;
  } steps[] = {
      {"the first history is only learnt", {entry('1', -20141, false), entry('7', 5000, true)}, true, {}},
      {"the same again: nothing", {entry('1', -20141, false), entry('7', 5000, true)}, true, {}},
      {"a payment arrives unconfirmed",
       {entry('a', 100000, false), entry('1', -20141, false), entry('7', 5000, true)},
       true,
       {got_a}},
      {"it confirms: arrivals are told once",
       {entry('1', -20141, false), entry('a', 100000, true), entry('7', 5000, true)},
       true,
       {}},
      {"our payment confirms",
       {entry('1', -20141, true), entry('a', 100000, true), entry('7', 5000, true)},
       true,
       {paid_1}},
      {"nothing repeated", {entry('1', -20141, true), entry('a', 100000, true), entry('7', 5000, true)}, true, {}},
      {"gone from one answer (a partial mempool)", {entry('7', 5000, true)}, true, {}},
      {"back again: not told twice",
       {entry('1', -20141, true), entry('a', 100000, true), entry('7', 5000, true)},
       true,
       {}},
      {"two arrive and two of ours confirm in one refresh",
       {entry('b', 30000, false), entry('c', 70000, true), entry('2', -1000, true), entry('3', -2000, true),
        entry('1', -20141, true), entry('a', 100000, true), entry('7', 5000, true)},
       true,
       {{"Pagos recibidos", "Han llegado 2 pagos a tu wallet: 0.00100000 BTC en total."},
        {"Pagos confirmados", "2 de tus pagos ya están confirmados: 0.00003000 BTC en total."}}},
      {"while locked: no amounts",
       {entry('d', 5555, false), entry('4', -777, true), entry('b', 30000, false), entry('c', 70000, true)},
       false,
       {{"Pago recibido", "Ha llegado un pago a tu wallet."},
        {"Pago confirmado", "Uno de tus pagos ya está confirmado."}}},
      {"while locked, several",
       {entry('e', 1, false), entry('f', 2, false), entry('5', -3, true), entry('6', -4, true)},
       false,
       {{"Pagos recibidos", "Han llegado 2 pagos a tu wallet."},
        {"Pagos confirmados", "2 de tus pagos ya están confirmados."}}},
  };
  NewsWatch watch;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.why);
    EXPECT_EQ(watch.note(history(s.txs), s.open), s.told);
  }
}

TEST(NewsWatchTest, WhatItRemembersIsBounded) {
  NewsWatch watch;
  (void)watch.note(history({}), true);
  // More arrivals than it remembers, each told once as it comes; the
  // oldest, long gone from the history, may be told again if it ever
  // returns, the newest never.
  for (std::size_t i = 0; i < NewsWatch::REMEMBERED + 10; ++i) {
    std::string hex = std::to_string(i);
    hex = std::string(64 - hex.size(), '0') + hex;
    HistoryEntry h;
    h.txid = as_txid(hex);
    h.delta = 1000;
    ASSERT_EQ(watch.note(history({h}), true).size(), 1u) << i;
  }
  EXPECT_THAT(watch.note(history({}), true), IsEmpty());
}

// The session: the first refresh is learnt, later ones told; a lock keeps
// the public side of the account for the quiet refresh, whose news then
// name no amount.
TEST_F(SessionTest, NewsComeFromRefreshesAndTheQuietOneGoesOnWhileLocked) {
  EXPECT_FALSE(session.watch_task().has_value()) << "nothing to watch before an open";
  session.open(secret_of(ABANDON));
  refresh();
  EXPECT_THAT(session.take_news(), IsEmpty());

  services->set_report(acc.address(0, 3), receipt(std::string(64, '3'), acc.address(0, 3), 250000, 0));
  refresh();
  EXPECT_THAT(session.take_news(),
              ElementsAre(Notice{"Pago recibido", "Ha llegado un pago de 0.00250000 BTC a tu wallet."}));
  EXPECT_THAT(session.take_news(), IsEmpty()) << "taken once";
  refresh();
  EXPECT_THAT(session.take_news(), IsEmpty()) << "never again at the next refresh";

  session.lock();
  EXPECT_FALSE(session.refresh_task().has_value());
  std::optional<RefreshTask> quiet = session.watch_task();
  ASSERT_TRUE(quiet.has_value());
  services->set_report(acc.address(0, 4), receipt(std::string(64, '4'), acc.address(0, 4), 1000, 0));
  ASSERT_TRUE(session.apply((*quiet)()));
  EXPECT_THAT(session.take_news(), ElementsAre(Notice{"Pago recibido", "Ha llegado un pago a tu wallet."}));
  EXPECT_EQ(session.state()->next.at(RECEIVE), 5u) << "the quiet refresh scanned on";
}

}  // namespace
}  // namespace wallet::session_test
