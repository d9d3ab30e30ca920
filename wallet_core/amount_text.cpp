// Decimal text read by hand: from_chars would also take "inf", "nan" and
// hexadecimal digits and would stop silently before trailing garbage, and the
// satoshi reading must not go through a double at all.
#include "wallet_core/amount_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "wallet_core/errors.h"

namespace wallet {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string quoted(std::string_view text) { return "\u00ab" + std::string(text) + "\u00bb"; }

// "el importe" -> "El importe"
std::string capitalised(std::string_view what) {
  std::string s(what);
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// A number checked for syntax: [sign] digits [. digits] [e [sign] digits].
struct Decimal {
  std::string_view text;  // trimmed
  bool negative = false;
  std::string_view mantissa;   // digits and point, no sign
  std::size_t int_digits = 0;  // digits before the point
  long long exponent = 0;      // capped far beyond any useful magnitude
};

Decimal scan(std::string_view text, std::string_view what) {
  std::size_t b = 0, e = text.size();
  while (b < e && is_blank(text[b])) ++b;
  while (e > b && is_blank(text[e - 1])) --e;
  Decimal d;
  std::string_view s = d.text = text.substr(b, e - b);
  if (s.empty()) throw ValueError("Falta " + std::string(what));
  if (s.find(',') != std::string_view::npos)
    throw ValueError(capitalised(what) + " lleva coma decimal; escribe los decimales con punto: " + quoted(s));

  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') d.negative = s[i++] == '-';
  const std::size_t start = i;
  std::size_t frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++d.int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  d.mantissa = s.substr(start, i - start);
  bool ok = d.int_digits + frac_digits > 0;
  if (ok && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) {
      if (d.exponent < 1000000000) d.exponent = d.exponent * 10 + (s[i] - '0');
      ++i, ++digits;
    }
    ok = digits > 0;
    if (exp_negative) d.exponent = -d.exponent;
  }
  if (!ok || i != s.size()) throw ValueError(capitalised(what) + " no es un número: " + quoted(s));
  return d;
}

}  // namespace

std::string btc(std::int64_t sats) {
  // Integer arithmetic, negated as unsigned so that even INT64_MIN has a
  // magnitude: a double would drop satoshis beyond 2^53.
  const std::uint64_t mag = sats < 0 ? 0 - static_cast<std::uint64_t>(sats) : static_cast<std::uint64_t>(sats);
  std::string frac = std::to_string(mag % 100'000'000u);
  return (sats < 0 ? "-" : "") + std::to_string(mag / 100'000'000u) + "." + std::string(8 - frac.size(), '0') + frac;
}

std::string signed_btc(std::int64_t sats) {
  std::string s = btc(sats);
  return s[0] == '-' ? s : "+" + s;
}

double read_number(std::string_view text, std::string_view what) {
  const Decimal d = scan(text, what);
  // From the mantissa on: from_chars refuses a leading '+'.
  const std::string_view body = d.text.substr(d.mantissa.data() - d.text.data());
  double value = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: the decimal magnitude of the first significant
    // digit tells which.
    long long magnitude = static_cast<long long>(d.int_digits);
    bool significant = false;
    for (char c : d.mantissa) {
      if (c == '.') continue;
      if (c != '0') {
        significant = true;
        break;
      }
      --magnitude;
    }
    value = significant && magnitude + d.exponent > 0 ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    throw ValueError(capitalised(what) + " no es un número: " + quoted(d.text));
  }
  return d.negative ? -std::fabs(value) : std::fabs(value);
}

std::int64_t parse_sats(std::string_view text, std::string_view what) {
  const Decimal d = scan(text, what);
  // An amount is written as people write money: a sign or an exponent is a
  // slip ("1e3" would be a thousand bitcoin), never a way to type one.
  if (d.text.find_first_not_of("0123456789.") != std::string_view::npos)
    throw ValueError(capitalised(what) + " solo admite cifras y un punto decimal: " + quoted(d.text));
  // All the digits as one integer D with `fraction` of them after the
  // point; the amount in satoshis is D * 10^(8 - fraction).
  std::string digits;
  for (char c : d.mantissa)
    if (c != '.') digits += c;
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  const long long fraction = static_cast<long long>(digits.size() - d.int_digits);
  digits.erase(0, first);
  const long long scale = 8 - fraction;

  constexpr std::uint64_t LIMIT = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const ValueError out_of_range("Importe fuera de rango");
  std::uint64_t whole = 0;
  bool round_up = false;
  if (scale >= 0) {
    if (static_cast<long long>(digits.size()) + scale > 19) throw out_of_range;
    digits.append(static_cast<std::size_t>(scale), '0');
  } else {
    // Split off the -scale digits after the satoshi point and round them.
    const long long cut = static_cast<long long>(digits.size()) + scale;  // digits kept
    std::string_view rest;
    if (cut > 0) {
      rest = std::string_view(digits).substr(static_cast<std::size_t>(cut));
    } else {
      rest = cut == 0 ? std::string_view(digits) : std::string_view();  // below a half: rounds to 0
    }
    if (!rest.empty()) {
      const bool tail = rest.find_first_not_of('0', 1) != std::string_view::npos;
      const char lead = rest[0];
      const bool odd = cut > 0 && (digits[static_cast<std::size_t>(cut) - 1] - '0') % 2 == 1;
      round_up = lead > '5' || (lead == '5' && (tail || odd));
    }
    digits.resize(cut > 0 ? static_cast<std::size_t>(cut) : 0);
    if (digits.size() > 19) throw out_of_range;
  }
  for (char c : digits) {
    whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
    if (whole > LIMIT) throw out_of_range;
  }
  if (round_up && ++whole > LIMIT) throw out_of_range;
  return static_cast<std::int64_t>(whole);
}

std::string rate_text(double rate) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, rate);
  return std::string(buf, r.ptr);
}

}  // namespace wallet
