// The history as CSV: the exact text for each kind of entry, amounts taken
// from satoshis without rounding, quoting where a field needs it, and a file
// that is replaced whole or not at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_home.h"
#include "txid_text.h"
#include "wallet_core/book/history_csv.h"
#include "wallet_core/secrets/atomic_file.h"

namespace {

namespace fs = std::filesystem;
using wallet::HistoryEntry;

const std::string kHeader = "Fecha (UTC),TXID,Importe (BTC),Comisi\xc3\xb3n (BTC),Confirmada\r\n";

std::string T(char c) { return std::string(64, c); }

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(HistoryCsv, OneRowPerEntryInListOrder) {
  const std::vector<HistoryEntry> txs = {
      // Unconfirmed payment of ours: no date yet, fee known.
      {as_txid(T('a')), -(120'000 + 1'410), false, std::nullopt, 1'410},
      // Received: the sender's fee is not shown even if given.
      {as_txid(T('b')), 50'000, true, 1'709'251'199, std::nullopt},
      // Paid, fee known; a whole number of BTC and a fraction.
      {as_txid(T('c')), -2'100'000'012, true, 1'700'000'000, 12},
      // Paid, fee not told by the service.
      {as_txid(T('d')), -1, true, 1'700'000'000, std::nullopt},
      // Received, unconfirmed, the largest possible amount.
      {as_txid(T('e')), 2'100'000'000'000'000, false, std::nullopt, std::nullopt},
      // The epoch and a zero effect.
      {as_txid(T('f')), 0, true, 0, std::nullopt},
  };
  const std::string expected = kHeader + "," + T('a') +
                               ",-0.00121410,0.00001410,no\r\n"
                               "2024-02-29 23:59:59," +
                               T('b') +
                               ",0.00050000,,s\xc3\xad\r\n"
                               "2023-11-14 22:13:20," +
                               T('c') +
                               ",-21.00000012,0.00000012,s\xc3\xad\r\n"
                               "2023-11-14 22:13:20," +
                               T('d') +
                               ",-0.00000001,,s\xc3\xad\r\n"
                               "," +
                               T('e') +
                               ",21000000.00000000,,no\r\n"
                               "1970-01-01 00:00:00," +
                               T('f') + ",0.00000000,,s\xc3\xad\r\n";
  EXPECT_EQ(wallet::history_csv(txs), expected);
  EXPECT_EQ(wallet::history_csv({}), kHeader);
}

// The history holds ids, not the services' text: whatever case an answer
// used, the column holds the 64 lower-case digits, which never need quoting.
TEST(HistoryCsv, TxidsAreWrittenInLowerCase) {
  const std::string mixed = "4A5E1E4BAAB89F3A32518A88C31BC87F618F76673E2CC77AB2127B7AFDEDA33b";
  const std::vector<HistoryEntry> txs = {{as_txid(mixed), 1, false, std::nullopt, std::nullopt}};
  EXPECT_EQ(wallet::history_csv(txs),
            kHeader + ",4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b,0.00000001,,no\r\n");
}

TEST(HistoryCsv, ExportWritesTheTextWithPrivateMode) {
  TempHome home;
  const fs::path file = home.path() / "movimientos.csv";
  const std::vector<HistoryEntry> txs = {{as_txid(T('a')), 5, true, 60, std::nullopt}};
  wallet::export_history_csv(file, txs);
  EXPECT_EQ(read_file(file), wallet::history_csv(txs));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second export replaces the first.
  wallet::export_history_csv(file, {});
  EXPECT_EQ(read_file(file), kHeader);
}

// Writes text to path in a forked child whose files may grow to at most
// limit bytes (SIGXFSZ ignored, so the write fails with EFBIG). Returns 0
// when written, 1 for a std::system_error, 2 otherwise.
int write_with_size_limit(const fs::path& path, const std::string& text, rlim_t limit) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
    try {
      wallet::write_file_atomic(path, text);
      _exit(0);
    } catch (const std::system_error&) {
      _exit(1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(AtomicFile, AWriteCutShortLeavesThePreviousFileWhole) {
  TempHome home;
  const fs::path file = home.path() / "movimientos.csv";
  const std::string previous = "the previous content\r\n";
  wallet::write_file_atomic(file, previous);
  const std::string next(10'000, 'x');
  for (rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{next.size() / 2}, rlim_t{next.size() - 1}}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(write_with_size_limit(file, next, limit), 1);
    EXPECT_EQ(read_file(file), previous);
    // No temporary file is left beside it.
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(home.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<fs::path>{"movimientos.csv"});
  }
  EXPECT_EQ(write_with_size_limit(file, next, next.size()), 0);
  EXPECT_EQ(read_file(file), next);
}

TEST(AtomicFile, AMissingFolderIsAnErrorAndCreatesNothing) {
  TempHome home;
  EXPECT_THROW(wallet::write_file_atomic(home.path() / "no" / "such.csv", "x"), std::system_error);
  EXPECT_TRUE(fs::is_empty(home.path()));
}

}  // namespace
