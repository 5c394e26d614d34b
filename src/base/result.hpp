// How the layers fail: a result holds the value or the reason there is none, by default the
// text that reaches the page as the call's rejection.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace kelti {

// The reason a step failed, ready to be returned from a function of any Result type:
// `return fail("No valid IP addresses found");`, or, passing on another step's failure,
// `if (!opened) return opened.failure();`.
template <typename Error = std::string>
struct Failure {
  Error error;
};

template <typename Error>
Failure<Error> fail(Error error) {
  return {std::move(error)};
}

template <typename T, typename Error = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  template <typename From>
  Result(Failure<From> failure)  // NOLINT: implicit, as `return fail(...)` needs
      : state_(std::in_place_index<1>, Error(std::move(failure.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }
  // This result's failure, to return as another type's.
  Failure<Error> failure() const { return {error()}; }

 private:
  std::variant<T, Error> state_;
};

// A step that gives nothing but may fail.
template <typename Error>
class [[nodiscard]] Result<void, Error> {
 public:
  Result() = default;
  template <typename From>
  Result(Failure<From> failure)  // NOLINT: implicit, as `return fail(...)` needs
      : error_(Error(std::move(failure.error))), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const {
    assert(!ok_);
    return error_;
  }
  Failure<Error> failure() const { return {error_}; }

 private:
  Error error_{};
  bool ok_ = true;
};

using Done = Result<void>;

}  // namespace kelti
