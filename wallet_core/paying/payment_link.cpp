// BIP-21 reading. The address is checked by the same decoder that builds the
// output script, so a link can never name a destination the send form would
// read differently.
#include "wallet_core/paying/payment_link.h"

#include <vector>

#include "bitcoin/address.h"
#include "bitcoin/amount.h"
#include "wallet_core/errors.h"

namespace wallet {
namespace {

constexpr std::string_view SCHEME = "bitcoin:";
constexpr std::int64_t SATS_PER_BTC = 100'000'000;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 3986 percent-decoding; "+" stays a plus, as in any URI outside forms.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    const int hi = i + 2 < s.size() ? hex_value(s[i + 1]) : -1;
    const int lo = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) throw ValueError("El enlace de pago tiene un carácter codificado con % no válido");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// A parameter name fit to quote back to the user: printable ASCII, short.
std::string shown_name(const std::string& name) {
  std::string out;
  for (char c : name)
    if (c > 0x20 && c < 0x7f && out.size() < 40) out += c;
  return out;
}

}  // namespace

bool is_payment_link(std::string_view text) {
  if (text.size() < SCHEME.size()) return false;
  for (std::size_t i = 0; i < SCHEME.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != SCHEME[i]) return false;
  }
  return true;
}

std::int64_t btc_to_sats(std::string_view text) {
  const std::string_view bad_form =
      "El importe del enlace de pago no es válido: escriba cifras con un punto decimal, como 0.001";
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() && frac.empty()) throw ValueError(std::string(bad_form));
  for (std::string_view part : {whole, frac})
    for (char c : part)
      if (c < '0' || c > '9') throw ValueError(std::string(bad_form));
  if (frac.size() > 8) throw ValueError("El importe del enlace de pago tiene más de 8 decimales");

  // Leading zeros aside, more than 8 digits of whole bitcoins is already
  // above the limit; the rest fits an int64 with room to spare.
  std::size_t first = 0;
  while (first < whole.size() && whole[first] == '0') ++first;
  if (whole.size() - first > 8) throw ValueError("El importe del enlace de pago supera los 21 millones de BTC");
  std::int64_t sats = 0;
  for (char c : whole.substr(first)) sats = sats * 10 + (c - '0');
  sats *= SATS_PER_BTC;
  std::int64_t scale = SATS_PER_BTC;
  for (char c : frac) {
    scale /= 10;
    sats += (c - '0') * scale;
  }
  if (sats > bitcoin::MAX_MONEY) throw ValueError("El importe del enlace de pago supera los 21 millones de BTC");
  if (sats == 0) throw ValueError("El importe del enlace de pago debe ser mayor que cero");
  return sats;
}

PaymentLink parse_payment_link(std::string_view text) {
  // Checked here as well as by the caller: nothing may be read past the end
  // of a text shorter than the scheme.
  if (!is_payment_link(text)) throw ValueError("El texto no es un enlace de pago: debe empezar por «bitcoin:»");
  text.remove_prefix(SCHEME.size());
  const std::size_t q = text.find('?');
  PaymentLink link;
  // BIP-21 addresses are plain base58 or bech32 text: no decoding, so what
  // is checked is exactly what was written.
  link.address = std::string(text.substr(0, q));
  if (link.address.empty()) throw ValueError("El enlace de pago no contiene una dirección");
  try {
    (void)bitcoin::address_to_script(link.address);
  } catch (const bitcoin::AddressError& e) {
    throw ValueError(e.what());
  }
  if (q == std::string_view::npos) return link;

  for (std::string_view pair : split(text.substr(q + 1), '&')) {
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string name = percent_decode(pair.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    if (name == "amount") {
      if (link.amount) throw ValueError("El enlace de pago indica el importe más de una vez");
      link.amount = btc_to_sats(value);
    } else if (name == "label") {
      if (!link.label) link.label = value;
    } else if (name == "message") {
      if (!link.message) link.message = value;
    } else if (name.starts_with("req-")) {
      // The sender requires this to be understood; paying while ignoring it
      // could pay something other than what was asked.
      throw ValueError("El enlace de pago exige una condición que este monedero no admite (" + shown_name(name) + ")");
    }
  }
  return link;
}

}  // namespace wallet
