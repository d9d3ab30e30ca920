// The streamed JSON reader against the parser behind parse_json: the same
// values for the same text, however the text is cut into pieces, the same
// texts refused, the bounds of each kind of answer, and members skipped
// unseen.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wallet_core/errors.h"
#include "wallet_core/json_text.h"
#include "wallet_core/remote/bounded_json.h"
#include "wallet_core/remote/json_stream.h"

namespace {

using wallet::Json;
using wallet::JsonStream;

// Builds the tree of what it is told, numbers parsed as the parser would;
// names in `skip` are refused (their values skipped).
class TreeReader final : public wallet::JsonReader {
 public:
  explicit TreeReader(std::vector<std::string> skip = {}) : skip_(std::move(skip)) {}
  Json tree;

  void begin_object() override { open(Json::object()); }
  bool name(std::string_view n) override {
    for (const auto& s : skip_)
      if (n == s) return false;
    name_ = std::string(n);
    return true;
  }
  void end_object() override { stack_.pop_back(); }
  void begin_array() override { open(Json::array()); }
  void end_array() override { stack_.pop_back(); }
  void text(std::string_view v) override { put(Json(std::string(v))); }
  void number(std::string_view v) override { put(wallet::parse_json(v)); }
  void boolean(bool v) override { put(Json(v)); }
  void null() override { put(Json(nullptr)); }

 private:
  Json* put(Json v) {
    if (stack_.empty()) {
      tree = std::move(v);
      return &tree;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    top[name_] = std::move(v);
    return &top[name_];
  }
  void open(Json v) { stack_.push_back(put(std::move(v))); }

  std::vector<std::string> skip_;
  std::vector<Json*> stack_;
  std::string name_;
};

constexpr wallet::AnswerLimit ROOMY{1u << 24, 1u << 20, 32};

// The tree streamed from text fed in pieces of `piece` bytes, or the failure's text.
std::string streamed(const std::string& text, std::size_t piece, const wallet::AnswerLimit& limit = ROOMY,
                     std::vector<std::string> skip = {}) {
  TreeReader reader(std::move(skip));
  JsonStream stream(reader, limit);
  try {
    for (std::size_t at = 0; at < text.size(); at += piece) stream.feed(std::string_view(text).substr(at, piece));
    stream.finish();
  } catch (const wallet::AnswerBoundsError& e) {
    return std::string("bound: ") + e.what();
  } catch (const wallet::ValueError&) {
    return "refused";
  }
  return wallet::dump_json(reader.tree);
}

// What parse_json makes of text, in the same words as streamed().
std::string parsed(const std::string& text) {
  try {
    return wallet::dump_json(wallet::parse_json(text));
  } catch (const wallet::ValueError&) {
    return "refused";
  }
}

TEST(JsonStream, ReadsWhatTheParserReadsAndRefusesWhatItRefuses) {
  const std::vector<std::string> texts = {
      // Values of every kind, nested, with blanks where the grammar allows them.
      R"({"a": [1, -2, 3.5, -0.25e-3, 1E+2, 0, -0, true, false, null], "b": {"c": {}}, "d": []})",
      " \t\r\n[ {\"x\" : \"y\" } , [ ] , \"\" ] \n",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1e400",
      R"("esc \" \\ \/ \b \f \n \r \t \u0041 \u00e9 \u20ac \ud83d\ude00")", "\"ñandú 😀 \xe2\x82\xac\"",
      R"({"dup": 1, "dup": 2})",
      // Refused: broken grammar, numbers, escapes, UTF-8 and control characters.
      "", " ", "[", "[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":}", "{,}", "{\"a\":1,}", "[1]]", "[1] x", "tru", "nul",
      "truex", "01", "-", "1.", ".5", "1e", "1e+", "+1", "0x10", "\"abc", "\"\\x\"", "\"\\u12\"", "\"\\ud83d\"",
      "\"\\ud83dx\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"", "\"a\nb\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"", "\"\xff\"", "'a'", "[1,2", "{\"a\": [}", "NaN", "[Infinity]"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string want = parsed(text);
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, text.size() + 1})
      EXPECT_EQ(streamed(text, piece), want) << "in pieces of " << piece;
  }
}

// Random answers of the shapes services send, cut at random points.
TEST(JsonStream, RandomAnswersCutAnywhereReadTheSame) {
  std::mt19937 rng(11);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::function<Json(int)> value = [&](int depth) -> Json {
    switch (depth > 4 ? pick(4) : pick(6)) {
      case 0: return Json(static_cast<std::int64_t>(rng()) - (1ll << 31));
      case 1: {
        static const char* const pieces[] = {"a", "é", "€", "😀", "\"", "\\", "\n", "\u0001"};
        std::string s;
        for (int i = pick(20); i > 0; --i) s += pieces[pick(8)];
        return Json(s);
      }
      case 2: return Json(pick(2) == 0);
      case 3: return Json(pick(1000) / 7.0);
      case 4: {
        Json a = Json::array();
        for (int i = pick(5); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (int i = pick(5); i > 0; --i) o["k" + std::to_string(pick(9))] = value(depth + 1);
        return o;
      }
    }
  };
  for (int round = 0; round < 200; ++round) {
    const std::string text = wallet::dump_json(value(0));
    EXPECT_EQ(streamed(text, 1 + static_cast<std::size_t>(pick(13))), parsed(text)) << text;
  }
}

TEST(JsonStream, BoundsOfTheKindAreKept) {
  const wallet::AnswerLimit small{1 << 20, 10, 3};
  EXPECT_EQ(streamed("[[[1]]]", 1, small), "[[[1]]]");
  EXPECT_EQ(streamed("[[[[1]]]]", 1, small), "bound: Respuesta del servicio no válida: anida más de 3 niveles");
  EXPECT_EQ(streamed("[1,2,3,4,5,6,7,8,9]", 3, small), "[1, 2, 3, 4, 5, 6, 7, 8, 9]");
  EXPECT_EQ(streamed("[1,2,3,4,5,6,7,8,9,10]", 3, small),
            "bound: Respuesta del servicio no válida: tiene más de 10 elementos");
  // Skipped values count as much as told ones.
  EXPECT_EQ(streamed(R"({"a": [[[[1]]]]})", 5, small, {"a"}),
            "bound: Respuesta del servicio no válida: anida más de 3 niveles");
  // A told text or number may be no longer than MAX_VALUE; a longer name
  // is never told, and its value is skipped.
  const std::string long_text(JsonStream::MAX_VALUE + 1, 'x');
  EXPECT_EQ(streamed("[\"" + long_text + "\"]", 1000),
            "bound: Respuesta del servicio no válida: un texto pasa de 4096 bytes");
  EXPECT_EQ(streamed("[" + std::string(JsonStream::MAX_VALUE + 1, '7') + "]", 1000),
            "bound: Respuesta del servicio no válida: un número pasa de 4096 cifras");
  const std::string long_name(JsonStream::MAX_NAME + 1, 'n');
  EXPECT_EQ(streamed("{\"" + long_name + "\": \"" + long_text + "\", \"b\": 1}", 64), R"({"b": 1})");
  // 32 MiB of "[": refused at the 33rd, having read 33 bytes.
  std::string nest(32u << 20, '[');
  TreeReader reader;
  JsonStream stream(reader, wallet::ANSWER_ADDRESS_BATCH);
  EXPECT_THROW(stream.feed(nest), wallet::AnswerBoundsError);
}

// A skipped member is checked as JSON but never told, however large; the
// members around it are told as usual.
TEST(JsonStream, SkippedMembersAreCheckedButNotTold) {
  const std::string padding = "\"" + std::string(1u << 20, 'p') + "\"";
  const std::string text = R"({"keep": 1, "pad": {"x": [)" + padding + R"(, {"y": null}]}, "also": [true]})";
  EXPECT_EQ(streamed(text, 4096, ROOMY, {"pad"}), R"({"keep": 1, "also": [true]})");
  EXPECT_EQ(streamed(R"({"keep": 1, "pad": [1,}, "also": 2})", 1, ROOMY, {"pad"}), "refused");
}

}  // namespace
