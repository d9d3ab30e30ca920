// A background task's result or its failure text as one value, for a flow
// that must run its own clean-up whatever the task's end (TaskRunner::bg alone
// skips the completion on a failure). Safe from any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace gui {

template <class T>
struct Outcome {
  std::optional<T> value;  // set on success
  std::string failure;     // the failure's text otherwise
};

// fn wrapped so that it returns an Outcome and never throws.
template <class Fn>
auto catching(Fn fn) {
  using T = std::decay_t<std::invoke_result_t<Fn&>>;
  return [fn = std::move(fn)]() mutable -> Outcome<T> {
    try {
      return {fn(), {}};
    } catch (const std::exception& e) {
      return {std::nullopt, e.what()};
    } catch (...) {
      return {std::nullopt, "fallo desconocido"};
    }
  };
}

}  // namespace gui
