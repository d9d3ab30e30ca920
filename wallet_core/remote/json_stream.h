// Reading a service's answer as it arrives, piece by piece, without keeping
// its text or building a tree: the reader is told each value in the order of
// the text and keeps only what it wants, while the whole text is checked to
// be JSON within the bounds of its kind (bounded_json.h). What it costs is
// the values the reader keeps, whatever the answer holds. One stream per
// answer; a stream is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wallet_core/remote/bounded_json.h"

namespace wallet {

// What a stream tells its reader, in the order of the text. Names and texts
// come whole, unescaped and checked as UTF-8; numbers as their JSON text. A
// reader stops the reading by throwing (AnswerError for a value of the
// wrong shape); the throw leaves the stream.
class JsonReader {
 public:
  virtual ~JsonReader() = default;
  virtual void begin_object() = 0;
  // A member's name. True when its value is wanted; false skips the value
  // unseen (checked and counted, never told). A name longer than
  // JsonStream::MAX_NAME is never wanted and never told.
  virtual bool name(std::string_view name) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void text(std::string_view value) = 0;
  virtual void number(std::string_view json) = 0;
  virtual void boolean(bool value) = 0;
  virtual void null() = 0;
};

class JsonStream {
 public:
  // Longest member name told to a reader; longest text or number told as a
  // value. Every name and text any service honestly sends is far shorter;
  // skipped values may be as long as the answer.
  static constexpr std::size_t MAX_NAME = 256;
  static constexpr std::size_t MAX_VALUE = 4096;

  // A stream of one JSON value for reader, within limit's counts and depth
  // (its bytes bound is the transport's to apply).
  JsonStream(JsonReader& reader, const AnswerLimit& limit);

  // Reads the next piece of the text. Throws AnswerBoundsError past a bound
  // (a value told longer than MAX_VALUE included), ValueError for text that
  // is not JSON or not UTF-8, and what the reader throws. After a throw the
  // stream must not be fed again.
  void feed(std::string_view piece);
  // The text has ended: throws ValueError when it held no whole value.
  void finish();

 private:
  enum class State : std::uint8_t {
    value,        // a value is expected
    value_or_end, // after "[": a value or "]"
    name_or_end,  // after "{": a name or "}"
    name,         // after "," in an object
    colon,        // after a name
    after_value,  // "," or the container's end, or only blanks at the top
    string,       // inside a string
    escape,       // after "\"
    unicode,      // inside "\uXXXX"
    literal,      // inside true, false or null
    number,       // inside a number
    done,         // the top value has ended
  };
  enum class Num : std::uint8_t { sign, zero, integer, dot, fraction, exp, exp_sign, exp_digits };

  void step(char c);
  void begin_value(char c);
  // A string starts: a member's name, or a value.
  void begin_string(bool name);
  void end_value();
  void string_byte(unsigned char c);
  void put_code_point(std::uint32_t cp);
  void end_string();
  bool number_byte(char c);  // false: c ends the number and must be read again
  void end_number();
  void open(bool object);
  void close(bool object);
  void count();
  bool told() const { return skip_from_ == 0; }
  [[noreturn]] void fail(const char* what) const;

  JsonReader& reader_;
  const AnswerLimit limit_;
  State state_ = State::value;
  // Open containers, innermost last: true for an object.
  std::vector<bool> open_;
  // 0 when values are told; otherwise the depth (open_.size()) of the value
  // being skipped, plus one.
  std::size_t skip_from_ = 0;
  bool skip_next_ = false;   // the member whose name was just read is skipped
  bool in_name_ = false;     // the string being read is a member name
  std::string token_;        // the name, text or number being read, when told
  bool token_overlong_ = false;
  // UTF-8 inside a string: continuation bytes still expected, and the range
  // the next one must fall in (for overlong forms and surrogates).
  int utf8_left_ = 0;
  unsigned char utf8_lo_ = 0x80, utf8_hi_ = 0xBF;
  std::uint32_t unit_ = 0;     // the \u escape being read
  int unit_digits_ = 0;
  std::uint32_t high_ = 0;     // a high surrogate waiting for its low half
  bool want_low_ = false;      // the next thing in the string must be "\u" + a low surrogate
  const char* literal_ = nullptr;  // the rest of true, false or null
  Num num_ = Num::sign;
  std::size_t elements_ = 0;
  std::uint64_t offset_ = 0;  // bytes read so far
};

}  // namespace wallet
