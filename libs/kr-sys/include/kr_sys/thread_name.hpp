#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kr_core/result.hpp"

namespace kr_sys {

// The kernel keeps at most this many bytes of a thread's name (16 with the terminating NUL).
inline constexpr std::size_t kThreadNameMax = 15;

struct ThreadNameError {
  enum class Kind { too_long, os };
  Kind kind;
  int os_error = 0;  // errno-style code when kind is os
  std::string_view message() const {
    return kind == Kind::too_long ? "a thread name holds at most 15 bytes"
                                  : "the system refused the thread's name";
  }
};

// Names the calling thread for the kernel (ps, top, debuggers). Callers pass the short form;
// the full role name is kept by the runtime.
kr_core::Status<ThreadNameError> set_thread_name(std::string_view name);

// The calling thread's name as the kernel holds it.
std::string thread_name();

}  // namespace kr_sys
