#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace kr_core {

// Marks the error side when building a Result: `return Err{StoreError::no_home()};`.
template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

// An expected failure is a value: either the result or an error. Touching the wrong side is a
// broken invariant and asserts.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F, class = std::enable_if_t<std::is_convertible_v<F, E>>>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  E& error() & {
    assert(!ok());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, E> v_;
};

// Result of an operation that has no value of its own.
struct Unit {
  bool operator==(const Unit&) const = default;
};

template <class E>
using Status = Result<Unit, E>;

inline constexpr Unit kOk{};

}  // namespace kr_core
