#include "wallet_gui/format.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "wallet_core/errors.h"

namespace gui {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Fixed notation with `decimals` digits; to_chars ignores the locale, which
// printf("%.8f") would not once Qt has called setlocale().
std::string fixed(double v, int decimals) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

std::string quoted(std::string_view text) {
  return "\u00ab" + std::string(text) + "\u00bb";
}

// "el importe" -> "El importe"
std::string capitalised(std::string_view what) {
  std::string s(what);
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

}  // namespace

std::string btc(std::int64_t sats) { return fixed(static_cast<double>(sats) / 100000000.0, 8); }

std::string signed_btc(std::int64_t sats) {
  std::string s = btc(sats);
  return s[0] == '-' ? s : "+" + s;
}

std::string balance_text(const std::vector<wallet::Utxo>& utxos) {
  std::int64_t tot = 0, conf = 0;
  for (const auto& u : utxos) {
    tot += u.value;
    if (u.confirmed) conf += u.value;
  }
  std::string s = "Saldo: " + btc(tot) + " BTC";
  if (tot != conf) s += "  (" + btc(tot - conf) + " pendiente)";
  return s;
}

std::string date_text(const std::optional<std::int64_t>& time) {
  if (!time || *time == 0) return "Sin confirmar";
  std::time_t t = static_cast<std::time_t>(*time);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) throw std::invalid_argument("hora de bloque fuera de rango");
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return std::string(buf, n);
}

std::vector<std::string> fee_choices(const wallet::Json& fees) {
  std::vector<std::string> out;
  for (const char* name : {"fast", "normal", "slow", "economy"}) {
    const wallet::Json& v = fees.at(name);
    if (!v.is_number())
      throw std::invalid_argument(std::string("la estimación \"") + name + "\" no es un número");
    // The JSON writer gives integers without a point and fractions in their
    // shortest round-trip form, which is the number as the service wrote it.
    out.push_back(v.dump() + " (" + name + ")");
  }
  return out;
}

double read_number(std::string_view text, std::string_view what) {
  std::size_t b = 0, e = text.size();
  while (b < e && is_blank(text[b])) ++b;
  while (e > b && is_blank(text[e - 1])) --e;
  std::string_view s = text.substr(b, e - b);
  if (s.empty()) throw wallet::ValueError("Falta " + std::string(what));
  if (s.find(',') != std::string_view::npos)
    throw wallet::ValueError(capitalised(what) + " lleva coma decimal; escribe los decimales con punto: " +
                             quoted(s));
  const std::string not_a_number = capitalised(what) + " no es un número: " + quoted(s);

  // Check the whole syntax here: from_chars would also take "inf", "nan" and
  // hexadecimal digits, and would stop silently before trailing garbage.
  std::size_t i = 0;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
  std::size_t mantissa = i, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  std::size_t mantissa_end = i;
  bool ok = int_digits + frac_digits > 0;
  long long exponent = 0;
  if (ok && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) {
      if (exponent < 1000000000) exponent = exponent * 10 + (s[i] - '0');
      ++i, ++digits;
    }
    ok = digits > 0;
    if (exp_negative) exponent = -exponent;
  }
  if (!ok || i != s.size()) throw wallet::ValueError(not_a_number);

  std::string_view body = s.substr(mantissa);  // from_chars refuses a leading '+'
  double value = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: find the decimal magnitude of the first
    // significant digit to tell which.
    std::string_view m = s.substr(mantissa, mantissa_end - mantissa);
    long long magnitude = static_cast<long long>(int_digits);
    bool significant = false;
    for (char c : m) {
      if (c == '.') continue;
      if (c != '0') { significant = true; break; }
      --magnitude;
    }
    value = significant && magnitude + exponent > 0 ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    throw wallet::ValueError(not_a_number);
  }
  return negative ? -std::fabs(value) : std::fabs(value);
}

std::int64_t to_sats(double amount) {
  double x = amount * 100000000.0;
  // Rounding to nearest is what nearbyint does under FE_TONEAREST; set it in
  // case something changed the mode, and put the old one back.
  int old = std::fegetround();
  std::fesetround(FE_TONEAREST);
  double r = std::nearbyint(x);
  std::fesetround(old);
  if (!std::isfinite(r) || r < -9223372036854775808.0 || r >= 9223372036854775808.0)
    throw wallet::ValueError("Importe fuera de rango");
  return static_cast<std::int64_t>(r);
}

std::string confirm_text(const wallet::BuiltTx& tx, const std::string& to) {
  return "Enviar " + btc(tx.amount) + " BTC a\n" + to + "\n\nComisión: " + btc(tx.fee) +
         " BTC\nCambio: " + btc(tx.change) +
         " BTC\n\nLas transacciones de Bitcoin son IRREVERSIBLES. ¿Continuar?";
}

}  // namespace gui
