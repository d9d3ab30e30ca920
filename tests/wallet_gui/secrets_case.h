// The secrets the secrets driver types into the window, shared with the test
// that looks for them in the driver's output. Constants only; any thread.
#pragma once

#include <string>

namespace secrets_case {

// A phrase made once from fresh entropy for this test; it holds nothing
// outside the simulated chain.
inline const std::string PHRASE = "private portion copy dry razor before shadow apology today solid melt frown";
// The same phrase as a user might type it: capitals, a line break, blanks.
inline const std::string PHRASE_TYPED =
    "  Private PORTION copy dry\nrazor before  shadow apology\ttoday solid melt frown \n";
// Eleven of its words with a wrong last word: fails the checksum.
inline const std::string PHRASE_BROKEN =
    "private portion copy dry razor before shadow apology today solid melt abandon";

// Non-ASCII on purpose: "ñ" as one code point, and a Greek letter.
inline const std::string PASSPHRASE = "contraseña-ñ-Ω";
inline const std::string PASSWORD = "Ω-candado-ñú-8731";
inline const std::string WRONG_PASSWORD = "Ω-candado-ñú-8732";
// Typed into "Repetir contraseña" once, so that the two entries differ.
inline const std::string MISTYPED_REPEAT = "Ω-candado-ñu-8731";

// What "Cambiar contraseña" sets; the wallet file ends sealed under it.
inline const std::string NEW_PASSWORD = "nuevo-Ω-candado-ñ-4410";

// Where the driver pays to: the BIP-173 example, a key nobody here holds.
inline const std::string OUTSIDE = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";

}  // namespace secrets_case
