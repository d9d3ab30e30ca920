/*
 * Runs nlohmann's SAX reader over the text with a handler that only counts, and turns the outcome
 * into a JsonCheck. Values, keys and brackets go through value(), open() or close(); a false from
 * the first two stops the reader, and too_large then tells a passed limit from a syntax error.
 */
#include "services/backend/bounded_json.h"

#include <string>

#include <nlohmann/json.hpp>

namespace services {

namespace {

// Counts as the reader goes; returning false stops it there.
class Counter {
 public:
  explicit Counter(JsonLimits limits) : limits_(limits) {}
  bool too_large = false;

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(nlohmann::json::number_integer_t) { return value(); }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return value(); }
  bool number_float(nlohmann::json::number_float_t, const std::string&) { return value(); }
  bool string(std::string&) { return value(); }
  bool binary(nlohmann::json::binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(); }
  bool key(std::string&) { return value(); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool value() {
    if (++values_ <= limits_.values) return true;
    too_large = true;
    return false;
  }
  // A container costs one level and one value: [[1]] reaches depth 2 and counts 3 values.
  bool open() {
    if (++depth_ <= limits_.depth) return value();
    too_large = true;
    return false;
  }
  bool close() {
    --depth_;
    return true;
  }

  const JsonLimits limits_;
  std::size_t depth_ = 0, values_ = 0;
};

}  // namespace

JsonCheck check_json(std::string_view text, JsonLimits limits) {
  Counter counter(limits);
  // The last argument makes the reader strict: anything but blanks after the first value is an
  // error.
  const bool ok = nlohmann::json::sax_parse(text, &counter, nlohmann::json::input_format_t::json, true);
  if (counter.too_large) return JsonCheck::TooLarge;
  return ok ? JsonCheck::Ok : JsonCheck::Invalid;
}

}  // namespace services
