// The one JSON text form. nlohmann's own dump cannot put a space after ","
// and ":", so the tree is walked here; numbers still go through nlohmann so
// that floats read back exactly as nlohmann writes them.
#include "wallet_core/json_text.h"

#include <cstdint>

#include "bitcoin/secure.h"
#include "wallet_core/errors.h"
#include "wallet_core/utf8.h"

namespace wallet {
namespace {

const char kHex[] = "0123456789abcdef";

template <class Out>
void put_u_escape(Out& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// The code point at s[i], i moved past it; text that is not strict UTF-8
// (utf8.h) is refused.
std::uint32_t strict_code_point(const std::string& s, std::size_t& i) {
  Utf8Fault fault;
  const char32_t cp = next_code_point(s, i, &fault);
  if (fault == Utf8Fault::truncated) throw ValueError("Texto no válido: secuencia UTF-8 incompleta");
  if (fault != Utf8Fault::none) throw ValueError("Texto no válido: la secuencia UTF-8 no es válida");
  return cp;
}

// A JSON string literal in pure ASCII, escaped the way Python's json module
// does with ensure_ascii: short escapes for the usual controls, \u00XX for the
// rest below 0x20 and for DEL, \uXXXX (or a surrogate pair) beyond ASCII.
template <class Out>
void put_string(Out& out, const std::string& s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint32_t cp = strict_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      put_u_escape(out, cp);
    } else {
      const std::uint32_t v = cp - 0x10000;
      put_u_escape(out, 0xD800 + (v >> 10));
      put_u_escape(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out += '"';
}

template <class Out>
void put_value(Out& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : v.items()) {
        if (!first) out += ", ";
        first = false;
        put_string(out, name);
        out += ": ";
        put_value(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ", ";
        first = false;
        put_value(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::string: put_string(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::binary: {
      // Never produced by parsing; written as nlohmann shapes it.
      const auto& bin = v.get_binary();
      Json shaped = Json::object();
      shaped["bytes"] = Json(std::vector<std::uint8_t>(bin.begin(), bin.end()));
      shaped["subtype"] = bin.has_subtype() ? Json(bin.subtype()) : Json(nullptr);
      put_value(out, shaped);
      return;
    }
    case Json::value_t::discarded: out += "<discarded>"; return;
    default:
      // null, booleans and numbers: nlohmann's text (floats round-trip).
      const std::string text = v.dump();
      out.append(text.data(), text.size());
      return;
  }
}

}  // namespace

std::string dump_json(const Json& v) {
  std::string out;
  put_value(out, v);
  return out;
}

bitcoin::SecureString dump_json_secret(const Json& v) {
  bitcoin::SecureString out;
  out.reserve(256);  // past the in-object buffer, which the wipe would miss
  put_value(out, v);
  return out;
}

Json parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    // The parser quotes the token it stopped at; that is the other side's
    // text (a server's answer, a file's content), so it stays out of the
    // message the user reads.
    std::string msg = e.what();
    if (const auto from = msg.find("; last read: '"); from != std::string::npos) {
      const auto to = msg.find("; expected ", from);
      msg.erase(from, to == std::string::npos ? std::string::npos : to - from);
    }
    throw ValueError(msg);
  } catch (const Json::out_of_range& e) {
    // A number beyond what a double holds ("1e400") is refused by the parser
    // with a failure of another kind; it is text that cannot be read all the
    // same. The message quotes the number, which stays out for the same
    // reason as above.
    std::string msg = e.what();
    if (const auto from = msg.find(" '"); from != std::string::npos) msg.erase(from);
    throw ValueError(msg);
  }
}

}  // namespace wallet
