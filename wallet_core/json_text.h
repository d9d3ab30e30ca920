// The program's one JSON text form, used for everything it writes: members and
// elements separated by ", ", names and values by ": ", insertion order, no
// line breaks, pure ASCII with \u escapes (surrogate pairs beyond U+FFFF).
// Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bitcoin/secure.h"

namespace wallet {

using Json = nlohmann::ordered_json;

// The JSON text of v in the form above. Throws ValueError if a string in v is
// not valid UTF-8.
std::string dump_json(const Json& v);

// The same text in a buffer that wipes itself, for values holding a secret
// (the sealed plaintext): no unwiped copy is left behind while it grows.
bitcoin::SecureString dump_json_secret(const Json& v);

// Parses JSON text. Throws ValueError with the parser's description when the
// text is not valid JSON (or not valid UTF-8).
Json parse_json(std::string_view text);

}  // namespace wallet
