#pragma once

namespace kr_core {

// One visitor out of several lambdas, for `std::visit`.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace kr_core
