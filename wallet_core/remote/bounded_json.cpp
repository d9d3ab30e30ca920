// nlohmann's SAX parser keeps its own nesting on a heap stack, one bit per
// level, and the handler below stops it at the first value past a bound: a
// 32 MiB "[[[[..." costs a few bytes of work before it is refused, not a
// tree of 32 million arrays.
#include "wallet_core/remote/bounded_json.h"

#include <string>

#include "wallet_core/errors.h"

namespace wallet {
namespace {

class Counter final : public nlohmann::json_sax<Json> {
 public:
  explicit Counter(const AnswerLimit& limit) : limit_(limit) {}

  bool null() override { return count(); }
  bool boolean(bool) override { return count(); }
  bool number_integer(number_integer_t) override { return count(); }
  bool number_unsigned(number_unsigned_t) override { return count(); }
  bool number_float(number_float_t, const string_t&) override { return count(); }
  bool string(string_t&) override { return count(); }
  bool binary(binary_t&) override { return count(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return count(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // Why the pass stopped early, if a bound stopped it.
  std::string fault;

 private:
  bool count() {
    if (++elements_ <= limit_.elements) return true;
    fault = "tiene más de " + std::to_string(limit_.elements) + " elementos";
    return false;
  }
  bool open() {
    if (++depth_ > limit_.depth) {
      fault = "anida más de " + std::to_string(limit_.depth) + " niveles";
      return false;
    }
    return count();
  }
  bool close() {
    --depth_;
    return true;
  }

  const AnswerLimit limit_;
  std::size_t elements_ = 0;
  int depth_ = 0;
};

}  // namespace

Json parse_answer(std::string_view text, const AnswerLimit& limit) {
  Counter counter(limit);
  // A syntax error also stops the pass; the full parse below reports it in
  // parse_json's words, having built no more than the bounds allow.
  Json::sax_parse(text.begin(), text.end(), &counter);
  if (!counter.fault.empty()) throw AnswerBoundsError("Respuesta del servicio no válida: " + counter.fault);
  return parse_json(text);
}

}  // namespace wallet
