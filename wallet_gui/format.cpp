/*
 * Turns the core's balances, coin states, label imports, block times and fee rates into the texts
 * the user reads. The functions keep no state between calls and return their texts by value, so
 * they can be called in any order. Some share their wording: balance_text joins the two halves
 * from balance_parts, and the label texts get singular and plural from count.
 */
#include "wallet_gui/format.h"

#include <charconv>
#include <ctime>
#include <stdexcept>
#include <string>

namespace gui {

using wallet::btc;

BalanceParts balance_parts(const wallet::Balance& b) {
  std::string parts;
  if (b.unconfirmed != 0) parts = btc(b.unconfirmed) + " pendiente";
  if (b.frozen != 0) parts += (parts.empty() ? "" : ", ") + btc(b.frozen) + " congelado";
  return {"Saldo: " + btc(b.total) + " BTC", parts.empty() ? std::string() : "(" + parts + ")"};
}

std::string balance_text(const wallet::Balance& b) {
  const BalanceParts p = balance_parts(b);
  return p.pending.empty() ? p.total : p.total + "  " + p.pending;
}

std::string chosen_text(std::size_t n) {
  if (n == 0) return {};
  if (n == 1) return "Pagando con 1 moneda elegida";
  return "Pagando con " + std::to_string(n) + " monedas elegidas";
}

std::string coin_state_text(const wallet::CoinRow& r) {
  // Frozen wins: a coin that is both frozen and marked for tracking shows "Congelada".
  if (r.frozen) return "Congelada";
  if (r.tracking) return "⚠ Posible rastreo";
  return {};
}

namespace {

// "1 <one>" or "<n> <many>".
std::string count(std::size_t n, const char* one, const char* many) {
  // Zero takes the plural, as Spanish does: "0 líneas", "1 línea", "2 líneas".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The first line is there even when nothing was taken; the others appear for counts above zero.
// Three changes that freeze one coin give "Importadas: 3 líneas." and then "Congeladas: 1 moneda."
std::string labels_import_text(const wallet::LabelImport& found, std::size_t freezes, std::size_t thaws) {
  std::string s = "Importadas: " + count(found.changes.size(), "línea", "líneas") + ".";
  if (freezes) s += "\nCongeladas: " + count(freezes, "moneda", "monedas") + ".";
  if (thaws) s += "\nDescongeladas: " + count(thaws, "moneda", "monedas") + ".";
  if (found.unknown_type)
    s += "\nOmitidas por ser de un tipo que esta wallet no guarda: " + count(found.unknown_type, "línea", "líneas") +
         ".";
  if (found.other_wallet)
    s += "\nOmitidas por ser de otra wallet: " + count(found.other_wallet, "línea", "líneas") + ".";
  if (found.cut) s += "\nRecortadas a 255 caracteres: " + count(found.cut, "etiqueta", "etiquetas") + ".";
  return s;
}

std::string labels_thaw_question(std::size_t freezes, std::size_t thaws) {
  // The pronoun agrees with the count: "gastarla" for one coin, "gastarlas" for more. The text is
  // meant for thaws above zero, while freezes may be zero and then adds no line.
  std::string s = "El archivo descongela " + count(thaws, "moneda", "monedas") +
                  " de esta wallet: los próximos pagos podrán gastar" + (thaws == 1 ? "la" : "las") + ".";
  if (freezes) s += "\nTambién congela " + count(freezes, "moneda", "monedas") + ".";
  return s + "\n\n¿Importar las etiquetas?";
}

std::string date_text(const std::optional<std::int64_t>& time) {
  if (!time || *time == 0) return "Sin confirmar";
  std::time_t t = static_cast<std::time_t>(*time);
  std::tm tm{};
  // localtime_r fills the caller's own tm, where localtime would share one between threads. It
  // returns null when the year does not fit.
  if (!localtime_r(&t, &tm)) throw std::invalid_argument("hora de bloque fuera de rango");
  char buf[64];
  // The result, such as "2024-01-05 13:07", is 16 characters for a four-digit year, well within
  // buf. n leaves out the terminator.
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return std::string(buf, n);
}

std::vector<std::string> fee_choices(const wallet::FeeEstimates& fees) {
  // The order is fixed, from fast to economy, so a position in the list identifies the same choice
  // each time.
  return {wallet::rate_text(fees.fast) + " (fast)", wallet::rate_text(fees.normal) + " (normal)",
          wallet::rate_text(fees.slow) + " (slow)", wallet::rate_text(fees.economy) + " (economy)"};
}

ReplacementTexts replacement_texts(wallet::BumpKind kind, std::int64_t fee, std::int64_t vsize) {
  // std::to_chars, unlike printf, never writes a decimal comma.
  const double rate = vsize > 0 ? static_cast<double>(fee) / static_cast<double>(vsize) : 0.0;
  // Room enough for the largest 64-bit fee over a vsize of 1: 19 digits, the point and two
  // decimals. A vsize of zero or less gives "0.00" instead of a division by zero.
  char buf[64];
  // to_chars writes no terminating null, so the string is built from buf up to the end it returns.
  const auto end = std::to_chars(buf, buf + sizeof buf, rate, std::chars_format::fixed, 2).ptr;
  const std::string now = "Comisión actual: " + std::string(buf, end) + " sat/vB.\n";
  if (kind == wallet::BumpKind::cancel)
    return {"Cancelar pago", now + "Comisión para cancelar (sat/vB):", wallet::replacement_title(kind)};
  return {"Acelerar pago", now + "Nueva comisión (sat/vB):", wallet::replacement_title(kind)};
}

}  // namespace gui
