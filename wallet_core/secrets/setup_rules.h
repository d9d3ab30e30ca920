// The rules a typed phrase and a new password must meet, with the messages
// the user reads when they do not: the same at setup and when the password
// changes. Pure functions, safe from any thread.
#pragma once

#include <string_view>

namespace wallet {

inline constexpr const char* BAD_PHRASE = "Frase semilla no válida";
inline constexpr const char* BAD_NEW_PASSWORD = "La contraseña debe tener 8+ caracteres y coincidir";

// Throws FieldError(Field::phrase, BAD_PHRASE) unless norm(typed) is a valid phrase.
void check_phrase(std::string_view typed);

// Throws FieldError(Field::password, BAD_NEW_PASSWORD) when password has fewer than 8 code
// points or differs from repeat. Both count exactly as typed: blanks count.
void check_new_password(std::string_view password, std::string_view repeat);

}  // namespace wallet
