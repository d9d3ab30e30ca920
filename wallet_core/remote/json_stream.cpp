// A byte-at-a-time JSON reader (RFC 8259, as strict as the parser behind
// parse_json: UTF-8 checked, lone surrogates and control characters in
// strings refused, no leading zeros, nothing after the value but blanks).
// Values inside a skipped member are checked and counted like any other,
// but nothing of them is kept: a padded item costs its bytes read, not a
// copy of them.
#include "wallet_core/remote/json_stream.h"

#include "wallet_core/errors.h"

namespace wallet {
namespace {

// Just JSON's four blanks: std::isspace would also let through vertical tab and form feed, and it
// depends on the locale.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

JsonStream::JsonStream(JsonReader& reader, const AnswerLimit& limit) : reader_(reader), limit_(limit) {}

// offset_ goes up after a byte's step, so the message gives the zero-based position of the
// offending byte, or the text's length when finish fails.
void JsonStream::fail(const char* what) const {
  throw ValueError(std::string("Respuesta del servicio no válida: no es JSON (") + what + ", byte " +
                   std::to_string(offset_) + ")");
}

// All progress lives in the members, so a piece may end anywhere, even inside an escape or a UTF-8
// sequence.
void JsonStream::feed(std::string_view piece) {
  for (const char c : piece) {
    step(c);
    ++offset_;
  }
}

void JsonStream::finish() {
  // A number has no closing mark, so a top-level one such as 12 is still being read when the text
  // stops. Inside a container the closing bracket is missing as well, and the last check refuses
  // the text.
  if (state_ == State::number && open_.empty()) {
    if (num_ != Num::zero && num_ != Num::integer && num_ != Num::fraction && num_ != Num::exp_digits)
      fail("número incompleto");
    end_number();
  }
  if (state_ == State::after_value && open_.empty()) state_ = State::done;
  if (state_ != State::done) fail("el texto termina antes que el valor");
}

// Containers, names and scalar values count one each, skipped or not: {"a":[1,2]} makes five, so a
// limit of 5 accepts it and a limit of 4 throws at the 2.
void JsonStream::count() {
  if (++elements_ > limit_.elements)
    throw AnswerBoundsError("Respuesta del servicio no válida: tiene más de " + std::to_string(limit_.elements) +
                            " elementos");
}

void JsonStream::step(char c) {
  switch (state_) {
    case State::string: return string_byte(static_cast<unsigned char>(c));
    case State::escape: {
      if (want_low_ && c != 'u') fail("sustituto UTF-16 sin su segunda mitad");
      char out = 0;
      switch (c) {
        case '"': out = '"'; break;
        case '\\': out = '\\'; break;
        case '/': out = '/'; break;
        case 'b': out = '\b'; break;
        case 'f': out = '\f'; break;
        case 'n': out = '\n'; break;
        case 'r': out = '\r'; break;
        case 't': out = '\t'; break;
        case 'u':
          unit_ = 0;
          unit_digits_ = 0;
          state_ = State::unicode;
          return;
        default: fail("escape no válido");
      }
      put_code_point(static_cast<unsigned char>(out));
      state_ = State::string;
      return;
    }
    case State::unicode: {
      const int v = hex_value(c);
      if (v < 0) fail("escape \\u no válido");
      unit_ = (unit_ << 4) | static_cast<std::uint32_t>(v);
      if (++unit_digits_ < 4) return;
      state_ = State::string;
      if (want_low_) {
        if (unit_ < 0xDC00 || unit_ > 0xDFFF) fail("sustituto UTF-16 sin su segunda mitad");
        want_low_ = false;
        put_code_point(0x10000 + ((high_ - 0xD800) << 10) + (unit_ - 0xDC00));
      } else if (unit_ >= 0xD800 && unit_ <= 0xDBFF) {
        high_ = unit_;
        want_low_ = true;
      } else if (unit_ >= 0xDC00 && unit_ <= 0xDFFF) {
        fail("sustituto UTF-16 sin su primera mitad");
      } else {
        put_code_point(unit_);
      }
      return;
    }
    case State::literal:
      if (c != *literal_) fail("literal no válido");
      // The last letter completes the value without waiting for another byte: in truex it ends at
      // the e, and the x then fails in after_value. token_ still holds the first letter, which
      // tells the three literals apart.
      if (*++literal_ == '\0') {
        if (told()) token_[0] == 'n' ? reader_.null() : reader_.boolean(token_[0] == 't');
        end_value();
      }
      return;
    case State::number:
      if (number_byte(c)) return;
      end_number();
      // end_number has set after_value, so this goes one call deep at most: in [12] the bracket
      // first ends the 12, then closes the array.
      return step(c);  // the byte after the number, read again
    default: break;
  }
  if (blank(c)) return;
  switch (state_) {
    case State::value: return begin_value(c);
    // Reached only right after "[", so [] passes but [1,] fails: a comma leads to value, where "]"
    // starts nothing. name_or_end and name split the same way for objects.
    case State::value_or_end:
      if (c == ']') return close(false);
      return begin_value(c);
    case State::name_or_end:
      if (c == '}') return close(true);
      [[fallthrough]];
    case State::name:
      if (c != '"') fail("se esperaba el nombre de un miembro");
      return begin_string(true);
    case State::colon:
      if (c != ':') fail("se esperaba \":\"");
      state_ = State::value;
      return;
    case State::after_value:
      if (open_.empty()) fail("texto después del valor");
      if (c == ',') {
        state_ = open_.back() ? State::name : State::value;
        return;
      }
      if (c == (open_.back() ? '}' : ']')) return close(open_.back());
      fail(open_.back() ? "se esperaba \",\" o \"}\"" : "se esperaba \",\" o \"]\"");
    case State::done: fail("texto después del valor");
    default: fail("estado imposible");
  }
}

void JsonStream::begin_string(bool name) {
  count();
  in_name_ = name;
  token_.clear();
  token_overlong_ = false;
  state_ = State::string;
}

void JsonStream::begin_value(char c) {
  if (skip_next_) {
    skip_next_ = false;
    // Skipping a in {"a":[1]} sets 2, as one container is open. The inner 1 ends with two open (3,
    // no match); the array ends with one open again (2), and telling resumes.
    if (told()) skip_from_ = open_.size() + 1;
  }
  switch (c) {
    case '{': return open(true);
    case '[': return open(false);
    case '"': return begin_string(false);
    case 't': literal_ = "rue"; break;
    case 'f': literal_ = "alse"; break;
    case 'n': literal_ = "ull"; break;
    default:
      if (c != '-' && !digit(c)) fail("se esperaba un valor");
      count();
      token_.assign(1, c);
      num_ = c == '-' ? Num::sign : c == '0' ? Num::zero : Num::integer;
      state_ = State::number;
      return;
  }
  count();
  token_.assign(1, c);
  state_ = State::literal;
}

// Callers tell the reader and pop a closed container before calling this. Clearing skip_from_
// turns told() true again, so telling afterwards would report the end of a value the reader never
// saw begin.
void JsonStream::end_value() {
  if (skip_from_ == open_.size() + 1) skip_from_ = 0;  // the skipped value has ended
  state_ = State::after_value;
}

void JsonStream::open(bool object) {
  count();
  // Tested before the push, and for skipped containers too, so open_ stays within the depth: with
  // a limit of 2, [[]] passes and a third "[" throws.
  if (open_.size() >= static_cast<std::size_t>(limit_.depth))
    throw AnswerBoundsError("Respuesta del servicio no válida: anida más de " + std::to_string(limit_.depth) +
                            " niveles");
  if (told()) object ? reader_.begin_object() : reader_.begin_array();
  open_.push_back(object);
  state_ = object ? State::name_or_end : State::value_or_end;
}

void JsonStream::close(bool object) {
  // The pop comes first so that end_value sees the same size as when the container began.
  open_.pop_back();
  if (told()) object ? reader_.end_object() : reader_.end_array();
  end_value();
}

void JsonStream::string_byte(unsigned char c) {
  if (utf8_left_ > 0) {
    if (c < utf8_lo_ || c > utf8_hi_) fail("texto que no es UTF-8");
    // The range narrowed by the first byte holds for the second byte alone; the rest may be
    // anything from 0x80 to 0xBF.
    utf8_lo_ = 0x80;
    utf8_hi_ = 0xBF;
    --utf8_left_;
    // Needs no bound check: put_code_point counted the whole sequence when its first byte came.
    if (!token_overlong_ && (in_name_ || told())) token_ += static_cast<char>(c);
    return;
  }
  // Also catches the closing quote, so a string cannot end on half a pair.
  if (want_low_ && c != '\\') fail("sustituto UTF-16 sin su segunda mitad");
  if (c == '"') return end_string();
  if (c == '\\') {
    state_ = State::escape;
    return;
  }
  if (c < 0x20) fail("carácter de control en un texto");
  if (c >= 0x80) {
    // The first byte says how many follow and where the second may fall,
    // which refuses overlong forms, surrogates and values past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      utf8_left_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      utf8_left_ = 2;
      if (c == 0xE0) utf8_lo_ = 0xA0;
      if (c == 0xED) utf8_hi_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      utf8_left_ = 3;
      if (c == 0xF0) utf8_lo_ = 0x90;
      if (c == 0xF4) utf8_hi_ = 0x8F;
    } else {
      fail("texto que no es UTF-8");
    }
  }
  // For é, sent as C3 A9, the C3 goes in as 0x1100C3 and is stored unchanged, and the A9 is added
  // by the branch above. Passed as plain 0xC3 it would be encoded again, into two bytes.
  put_code_point(0x110000 + c);  // a raw byte, kept as it came
}

// Appends a code point to the token, UTF-8 encoded; values past U+10FFFF
// stand for one raw byte of a sequence already checked.
void JsonStream::put_code_point(std::uint32_t cp) {
  if (token_overlong_ || !(in_name_ || told())) return;
  const std::size_t bound = in_name_ ? MAX_NAME : MAX_VALUE;
  char out[4];
  std::size_t n = 0;
  if (cp >= 0x110000) {
    out[n++] = static_cast<char>(cp - 0x110000);
  } else if (cp < 0x80) {
    out[n++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    out[n++] = static_cast<char>(0xC0 | (cp >> 6));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out[n++] = static_cast<char>(0xE0 | (cp >> 12));
    out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out[n++] = static_cast<char>(0xF0 | (cp >> 18));
    out[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  // The continuation bytes of a raw sequence may push it past the bound
  // one by one; the whole token is refused (or, for a name, never told).
  if (token_.size() + n + static_cast<std::size_t>(utf8_left_) > bound) {
    if (!in_name_)
      throw AnswerBoundsError("Respuesta del servicio no válida: un texto pasa de " + std::to_string(MAX_VALUE) +
                              " bytes");
    // The rest of the name is still checked but no longer stored, and end_string skips its member.
    token_overlong_ = true;
    return;
  }
  token_.append(out, n);
}

void JsonStream::end_string() {
  if (in_name_) {
    in_name_ = false;
    state_ = State::colon;
    if (!told()) return;
    // The cut-off token of an overlong name never reaches the reader. Repeated names are not
    // noticed here: each is told in turn.
    skip_next_ = token_overlong_ || !reader_.name(token_);
    return;
  }
  if (told()) reader_.text(token_);
  end_value();
}

// Walks the JSON number grammar: -0.5e3 passes through sign, zero, dot, fraction, exp and
// exp_digits. Only zero, integer, fraction and exp_digits can return false, since only there is
// the number whole; elsewhere an unfit byte fails.
bool JsonStream::number_byte(char c) {
  switch (num_) {
    case Num::sign:
      if (!digit(c)) fail("número no válido");
      num_ = c == '0' ? Num::zero : Num::integer;
      break;
    case Num::zero:
      if (c == '.') num_ = Num::dot;
      else if (c == 'e' || c == 'E') num_ = Num::exp;
      else if (digit(c)) fail("número con ceros a la izquierda");
      else return false;
      break;
    case Num::integer:
      if (c == '.') num_ = Num::dot;
      else if (c == 'e' || c == 'E') num_ = Num::exp;
      else if (!digit(c)) return false;
      break;
    case Num::dot:
      if (!digit(c)) fail("número no válido");
      num_ = Num::fraction;
      break;
    case Num::fraction:
      if (c == 'e' || c == 'E') num_ = Num::exp;
      else if (!digit(c)) return false;
      break;
    case Num::exp:
      if (c == '+' || c == '-') num_ = Num::exp_sign;
      else if (digit(c)) num_ = Num::exp_digits;
      else fail("número no válido");
      break;
    case Num::exp_sign:
      if (!digit(c)) fail("número no válido");
      num_ = Num::exp_digits;
      break;
    case Num::exp_digits:
      if (!digit(c)) return false;
      break;
  }
  if (told()) {
    // token_ already holds the first character, so 4096 in all are accepted. A skipped number
    // keeps just that first one and may be longer.
    if (token_.size() >= MAX_VALUE)
      throw AnswerBoundsError("Respuesta del servicio no válida: un número pasa de " + std::to_string(MAX_VALUE) +
                              " cifras");
    token_ += c;
  }
  return true;
}

void JsonStream::end_number() {
  if (num_ == Num::sign || num_ == Num::dot || num_ == Num::exp || num_ == Num::exp_sign) fail("número incompleto");
  // Passed on as text, so no precision is lost and no overflow can happen here.
  if (told()) reader_.number(token_);
  end_value();
}

}  // namespace wallet
