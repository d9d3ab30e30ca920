#include "wallet_core/fee_estimates.h"

#include <string>

#include "wallet_core/errors.h"

namespace wallet {

FeeEstimates read_fee_estimates(const Json& answer) {
  if (!answer.is_object()) throw AnswerError("Respuesta de comisiones no válida: se esperaba un objeto");
  auto number = [&](const char* name) {
    const auto it = answer.find(name);
    if (it == answer.end()) throw AnswerError(std::string("Respuesta de comisiones no válida: falta \"") + name + "\"");
    if (!it->is_number())
      throw AnswerError(std::string("Respuesta de comisiones no válida: \"") + name + "\" no es un número");
    return it->get<double>();
  };
  FeeEstimates f;
  f.fast = number("fast");
  f.normal = number("normal");
  f.slow = number("slow");
  f.economy = number("economy");
  return f;
}

}  // namespace wallet
