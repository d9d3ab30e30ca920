// The backup check's positions and answers.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wallet_core/secrets/backup_quiz.h"

namespace {

// Checks the backup quiz from both ends: which word positions it asks for and which typed answers
// it accepts. Positions count from 1 and index into PHRASE, so the table of cases in the second
// test depends on the order of its words. The answers helper turns plain strings into the
// SecureString vector that quiz_passes takes.
const std::string PHRASE = "private portion copy dry razor before shadow apology today solid melt frown";

std::vector<bitcoin::SecureString> answers(const std::vector<std::string>& words) {
  std::vector<bitcoin::SecureString> out;
  for (const auto& w : words) out.emplace_back(w.data(), w.size());
  return out;
}

TEST(BackupQuiz, PositionsAreThreeDistinctAscendingWordsAndReachEveryWord) {
  std::set<std::size_t> seen;
  // Positions vary from call to call, so one call proves little. If they are drawn evenly, a given
  // word is in a round with chance 3/12 and misses all 400 rounds with chance 0.75^400, about
  // 1e-50, so the check on seen does not fail by bad luck.
  for (int round = 0; round < 400; ++round) {
    const std::vector<std::size_t> p = wallet::quiz_positions(12);
    ASSERT_EQ(p.size(), wallet::QUIZ_WORDS);
    EXPECT_LT(p[0], p[1]);
    EXPECT_LT(p[1], p[2]);
    EXPECT_GE(p[0], 1u);
    EXPECT_LE(p[2], 12u);
    seen.insert(p.begin(), p.end());
  }
  EXPECT_EQ(seen.size(), 12u) << "some word is never asked";
  // Three words leave a single ascending choice, so the result can be compared exactly; two words
  // cannot fill three distinct positions.
  EXPECT_EQ(wallet::quiz_positions(3), (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_THROW(wallet::quiz_positions(2), std::invalid_argument);
}

TEST(BackupQuiz, AnswersMatchByPositionWhateverTheCaseAndBlanks) {
  const struct {
    std::vector<std::size_t> positions;
    std::vector<std::string> answers;
    bool passes;
  } cases[] = {
      {{1, 5, 12}, {"private", "razor", "frown"}, true},   {{3, 4, 9}, {" Copy", "DRY\t", "today\n"}, true},
      {{1, 5, 12}, {"private", "razor", "melt"}, false},    // the word beside it
      {{1, 5, 12}, {"razor", "private", "frown"}, false},   // right words, wrong order
      {{1, 5, 12}, {"private", "", "frown"}, false},        // left empty
      {{1, 5, 12}, {"private", "razor"}, false},            // one missing
      {{1, 5, 13}, {"private", "razor", ""}, false},        // past the end
      {{2, 3, 4}, {"portion copy", "copy", "dry"}, false},  // two words in one box
  };
  for (const auto& c : cases)
    EXPECT_EQ(wallet::quiz_passes(PHRASE, c.positions, answers(c.answers)), c.passes)
        << c.answers.at(0) << " / " << c.positions.at(0);
  // The phrase as it stands in the box, before normalising.
  EXPECT_TRUE(wallet::quiz_passes("  Private PORTION copy dry\nrazor before  shadow apology\ttoday solid melt frown \n",
                                  {2, 6, 11}, answers({"portion", "before", "melt"})));
  EXPECT_EQ(wallet::word_count(" a  b\nc "), 3u);
  EXPECT_EQ(wallet::word_count(PHRASE), 12u);
}

}  // namespace
