#pragma once

#include <cstdlib>

namespace kr_sys::x11 {

// An XCB reply, freed when it goes.
template <class T>
struct Freed {
  T* p;
  explicit Freed(T* q) : p(q) {}
  ~Freed() { std::free(p); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

}  // namespace kr_sys::x11
