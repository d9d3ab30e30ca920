// The sealed book an open wallet keeps of one of its documents: what it
// reads, what it does with a file it cannot read, and whose it last was.
#include "wallet_core/secrets/sealed_book.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "temp_home.h"
#include "wallet_core/secrets/sealed_doc.h"
#include "wallet_core/session_fixture.h"

namespace wallet {
namespace {

using Kind = SealedBook::Trouble::Kind;

// Opens a SealedBook on a file in a temporary HOME and checks the state it is left in. The book
// hands a SealKey to the reader passed to open(), and what that reader throws decides whether the
// file is set aside or the book stops being writable. Watched records the Trouble given to the
// notice callback, while take_notice hands the resulting text out once. The path is built from
// HOME at each call, so a TempHome must be in place before a book is opened.
std::filesystem::path book_file() { return std::filesystem::path(std::getenv("HOME")) / "libro.json"; }

// A book whose notices name the trouble's kind and keep its figures.
struct Watched {
  std::optional<SealedBook::Trouble> seen;
  // The callback holds this and writes to seen, so a Watched has to stay where it was built.
  SealedBook book{"libro", book_file, [this](const SealedBook::Trouble& t) {
                    seen = t;
                    return std::string("aviso");
                  }};
};

TEST(SealedBookTest, ReadsKeepsAsideOrStopsWritingAsTheFileAllows) {
  const Account acc{session_test::ABANDON};
  struct Case {
    const char* why;
    const char* text;  // the file's text; null: no file
    bool io_failure;   // the reading fails as a disk does
    std::optional<Kind> trouble;
    bool writable;
  };
  const Case cases[] = {
      {"no file yet", nullptr, false, std::nullopt, true},
      {"a document sealed under another key", "{\"v\": 1, \"nonce\": \"AAAA\", \"ct\": \"AAAA\"}", false,
       Kind::set_aside, true},
      {"not a sealed document at all", "basura", false, Kind::set_aside, true},
      {"a reading that fails", "basura", true, Kind::unreadable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempHome home;
    if (c.text) std::ofstream(book_file()) << c.text;
    Watched w;
    bool read = false;
    w.book.open(acc, [&](const SealKey& key) {
      read = true;
      // Thrown before load_document runs, so the same text that is set aside in the row above
      // stays in place here: the kind of failure decides, not the content.
      if (c.io_failure) throw std::system_error(std::make_error_code(std::errc::io_error), "leer");
      (void)load_document(book_file(), key, 1 << 20);
    });
    EXPECT_TRUE(read);
    EXPECT_TRUE(w.book.is_open());
    EXPECT_EQ(w.book.writable(), c.writable);
    // An ASSERT, because the checks further down dereference seen.
    ASSERT_EQ(w.seen.has_value(), c.trouble.has_value());
    EXPECT_EQ(w.book.take_notice().has_value(), c.trouble.has_value());
    EXPECT_FALSE(w.book.take_notice()) << "told once";
    if (!c.trouble) continue;
    EXPECT_EQ(w.seen->kind, *c.trouble);
    EXPECT_EQ(w.seen->path, book_file());
    EXPECT_FALSE(w.seen->why.empty());
    EXPECT_EQ(std::filesystem::exists(book_file()), *c.trouble != Kind::set_aside);
    if (*c.trouble == Kind::set_aside) {
      std::ifstream kept(w.seen->aside);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.text);
    }
  }
}

TEST(SealedBookTest, KnowsWhoseItWasAndDropsItsKeyOnClose) {
  TempHome home;
  const Account mine{session_test::ABANDON};
  const Account other{session_test::ABANDON, "otra"};
  Watched w;
  const auto nothing = [](const SealKey&) {};
  EXPECT_FALSE(w.book.open(mine, nothing)) << "opened for nobody before";
  w.book.close();
  EXPECT_FALSE(w.book.is_open());
  EXPECT_TRUE(w.book.open(mine, nothing));
  EXPECT_FALSE(w.book.open(other, nothing));
  // The comparison is with the last account alone: opening for other replaced mine, so coming back
  // to mine counts as a change.
  EXPECT_FALSE(w.book.open(mine, nothing));
}

}  // namespace
}  // namespace wallet
