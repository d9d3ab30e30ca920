// Reading a payment confirmation in the window tests: the rate line depends
// on the signatures' exact length, so it is taken apart and checked for its
// shape and for paying at least the chosen rate; the rest compares exactly.
#pragma once

#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace gui_test {

inline const std::string IRREVERSIBLE = "Las transacciones de Bitcoin son IRREVERSIBLES. ¿Continuar?";

// The confirmation's lines without the rate line, as tests write them.
inline std::string confirmation(const std::string& amount, const std::string& to, const std::string& fee,
                                const std::string& change, const std::string& warning = "") {
  return "Enviar " + amount + " BTC a\n" + to + "\n\nComisión: " + fee + " BTC\nCambio: " + change + " BTC\n" +
         (warning.empty() ? "" : warning + "\n") + "\n" + IRREVERSIBLE;
}

// text without its "Tarifa: <paid> sat/vB (elegida: <chosen> sat/vB)" line,
// after checking that the line is there, right after the fee, that it names
// `chosen` and that the rate paid is not below it.
inline std::string without_rate(const std::string& text, const std::string& chosen) {
  static const std::regex line(R"(\nTarifa: ([0-9]+\.[0-9]) sat/vB \(elegida: ([0-9.]+) sat/vB\)\n)");
  std::smatch m;
  if (!std::regex_search(text, m, line)) {
    ADD_FAILURE() << "no rate line in:\n" << text;
    return text;
  }
  EXPECT_EQ(m[2].str(), chosen);
  // Shown with one decimal, rounded: never more than 0.05 below the truth.
  EXPECT_GE(std::stod(m[1].str()) + 0.05, std::stod(chosen)) << text;
  EXPECT_NE(text.rfind("BTC", m.position(0)), std::string::npos);
  EXPECT_EQ(text.substr(0, static_cast<std::size_t>(m.position(0))).find("Cambio"), std::string::npos)
      << "the rate comes right after the fee";
  return text.substr(0, static_cast<std::size_t>(m.position(0))) + "\n" +
         text.substr(static_cast<std::size_t>(m.position(0) + m.length(0)));
}

}  // namespace gui_test
