#include "wallet_core/fee_estimates.h"

#include <string>

#include "wallet_core/amount_text.h"
#include "wallet_core/errors.h"

namespace wallet {
namespace {

[[noreturn]] void bad(const std::string& why) { throw AnswerError("Respuesta de comisiones no válida: " + why); }

}  // namespace

FeeEstimates read_fee_estimates(const Json& answer) {
  if (!answer.is_object()) bad("se esperaba un objeto");
  auto number = [&](const char* name) {
    const auto it = answer.find(name);
    if (it == answer.end()) bad(std::string("falta \"") + name + "\"");
    if (!it->is_number()) bad(std::string("\"") + name + "\" no es un número");
    const double rate = it->get<double>();
    // What no real estimate is: nothing, or more than the wallet would ever
    // pay. Offered as a choice, it would be a trap.
    if (!(rate > 0 && rate <= MAX_FEE_RATE))
      bad(std::string("\"") + name + "\" (" + rate_text(rate) + " sat/vB) no está entre 0 y " +
          rate_text(MAX_FEE_RATE) + " sat/vB");
    return rate;
  };
  FeeEstimates f;
  f.fast = number("fast");
  f.normal = number("normal");
  f.slow = number("slow");
  f.economy = number("economy");
  // A faster confirmation never costs less than a slower one.
  const std::pair<const char*, double> order[] = {
      {"fast", f.fast}, {"normal", f.normal}, {"slow", f.slow}, {"economy", f.economy}};
  for (std::size_t i = 1; i < std::size(order); ++i)
    if (order[i - 1].second < order[i].second)
      bad(std::string("\"") + order[i - 1].first + "\" (" + rate_text(order[i - 1].second) +
          " sat/vB) es menor que \"" + order[i].first + "\" (" + rate_text(order[i].second) + " sat/vB)");
  return f;
}

}  // namespace wallet
