// The program's one JSON text form: exact separators, order, escapes.
#include "wallet_core/json_text.h"

#include <string>

#include <gtest/gtest.h>

#include "wallet_core/errors.h"

namespace {

using wallet::dump_json;
using wallet::Json;
using wallet::parse_json;

TEST(DumpJson, SeparatorsOrderAndNesting) {
  Json box = Json::object();
  box["v"] = 1;
  box["kdf"] = "scrypt";
  box["n"] = 32768;
  box["salt"] = "AAAA";
  // One space follows each colon and each comma, with none inside the braces. The exact text
  // matters, so a change of spacing fails here.
  EXPECT_EQ(dump_json(box), R"({"v": 1, "kdf": "scrypt", "n": 32768, "salt": "AAAA"})");

  // Members stay in insertion order, not sorted.
  Json nested = Json::object();
  // Empty containers at any depth print as {} and [], with nothing between the brackets.
  nested["z"] = Json::array({1, 2, Json::array({3, Json::object()})});
  nested["a"] = Json::object({{"m", "x"}, {"p", ""}});
  nested["e"] = Json::array();
  EXPECT_EQ(dump_json(nested), R"({"z": [1, 2, [3, {}]], "a": {"m": "x", "p": ""}, "e": []})");
}

TEST(DumpJson, Scalars) {
  struct Case {
    Json value;
    const char* text;
  };
  // The two integer limits would lose digits if written through a double. Doubles appear in their
  // shortest form, so 0.1 stays 0.1.
  const Case cases[] = {
      {Json(nullptr), "null"},
      {Json(true), "true"},
      {Json(false), "false"},
      {Json(0), "0"},
      {Json(-546), "-546"},
      {Json(INT64_MIN), "-9223372036854775808"},
      {Json(UINT64_MAX), "18446744073709551615"},
      {Json(1.5), "1.5"},
      {Json(0.1), "0.1"},
      {Json(1e100), "1e+100"},
      {Json(""), R"("")"},
      {Json::object(), "{}"},
      {Json::array(), "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump_json(c.value), c.text) << c.text;
}

TEST(DumpJson, EscapesLikePythonEnsureAscii) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Everything outside the printable ASCII range is escaped, including 0x7f, while the slash is
  // left alone. Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
  // whose upper ten bits 0x3D give d83d and lower ten bits 0x200 give de00. The control row passes
  // its length because its first byte is zero and would end a C string.
  const Case cases[] = {
      {"plain text 123 ~", R"("plain text 123 ~")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", R"("\u007f")"},
      {"contraseña", R"("contrase\u00f1a")"},
      {"Ñ€", R"("\u00d1\u20ac")"},
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"😀", R"("\ud83d\ude00")"},
      {"\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},  // U+10FFFF, the last code point
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dump_json(Json(c.in)), c.out) << c.out;
    // Names are escaped the same way.
    EXPECT_EQ(dump_json(Json::object({{c.in, 0}})), "{" + c.out + ": 0}") << c.out;
    // The text reads back as the same value.
    EXPECT_EQ(parse_json(c.out), Json(c.in)) << c.out;
  }
}

TEST(DumpJson, OutputIsAsciiWithoutLineBreaks) {
  Json v = Json::object({{"m", "línea\nnueva ✓"}, {"p", Json::array({"\t", "ü"})}});
  const std::string text = dump_json(v);
  for (char c : text) {
    // Bytes must lie from 0x20 to 0x7e, which rules out line breaks, tabs and raw UTF-8 alike, in
    // names as well as in values.
    EXPECT_GE(static_cast<unsigned char>(c), 0x20) << text;
    EXPECT_LT(static_cast<unsigned char>(c), 0x7f) << text;
  }
  EXPECT_EQ(parse_json(text), v);
}

TEST(DumpJson, SecretVariantWritesTheSameText) {
  Json secret = Json::object({{"m", "abandon about"}, {"p", "ñ"}});
  const auto text = wallet::dump_json_secret(secret);
  // The result is compared through its data and size, so its type need not be std::string.
  EXPECT_EQ(std::string(text.data(), text.size()), dump_json(secret));
}

TEST(DumpJson, InvalidUtf8IsAValueError) {
  const std::string bad[] = {
      "\xff",              // never valid
      "abc\xc3",           // truncated two-byte sequence
      "\xe2\x82",          // truncated three-byte sequence
      "\xc0\xaf",          // overlong "/"
      "\xe0\x80\xaf",      // overlong "/"
      "\xed\xa0\x80",      // encoded surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\x80",              // stray continuation byte
      "a\xc3(b",           // bad continuation byte
  };
  for (const std::string& s : bad) {
    // The same bad text is tried as a value, as a member name and deep inside an array, since the
    // check must reach every string that gets written.
    EXPECT_THROW(dump_json(Json(s)), wallet::ValueError);
    EXPECT_THROW(dump_json(Json::object({{s, 1}})), wallet::ValueError);
    EXPECT_THROW(dump_json(Json::array({1, Json::object({{"k", s}})})), wallet::ValueError);
  }
}

TEST(ParseJson, KeepsMemberOrder) {
  // Names out of alphabetical order show that parsing does not sort them, at the top or in the
  // nested object.
  const Json v = parse_json(R"({"z":1,"a":{"y":2,"b":3}})");
  EXPECT_EQ(dump_json(v), R"({"z": 1, "a": {"y": 2, "b": 3}})");
}

TEST(ParseJson, FaultsAreValueErrorsWithTheParsersDescription) {
  const std::string bad[] = {"", "{", R"({"a": 1,})", "nul", "\"\xff\"", "\"\xed\xa0\x80\"", R"("\ud800")", "{} x"};
  for (const std::string& text : bad) {
    try {
      parse_json(text);
      ADD_FAILURE() << "parsed: " << text;
    } catch (const wallet::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("parse error"), std::string::npos) << e.what();
    }
  }
}

TEST(ParseJson, DescriptionDoesNotQuoteTheText) {
  // The word stands at the start, in an array and in an object, so the parser stops on it in
  // different states and must not repeat it in any of them.
  for (const std::string text : {"secreto-del-servidor", "[1, secreto]", "{\"a\" secreto}"}) {
    try {
      parse_json(text);
      ADD_FAILURE() << "parsed: " << text;
    } catch (const wallet::ValueError& e) {
      const std::string msg = e.what();
      EXPECT_EQ(msg.find("secreto"), std::string::npos) << msg;
      // The message still has to say what kind of fault it was; dropping the description
      // altogether would not do.
      EXPECT_NE(msg.find("syntax error"), std::string::npos) << msg;
    }
  }
}

}  // namespace
