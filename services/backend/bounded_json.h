// A look at JSON text before it is parsed into a tree: whether it is valid,
// how deep it nests and how many values it holds, read with the SAX reader
// so that nothing is built on the way and reading stops at the first value
// past a limit. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace services {

struct JsonLimits {
  std::size_t depth = 8;      // arrays and objects inside each other
  std::size_t values = 1024;  // values of any kind, containers and keys included
};

enum class JsonCheck { Ok, Invalid, TooLarge };

// Ok when text is one JSON value within the limits; TooLarge as soon as a
// limit is passed, even if the text would turn out invalid later.
JsonCheck check_json(std::string_view text, JsonLimits limits);

}  // namespace services
