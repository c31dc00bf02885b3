#include <cstdlib>

#include "kr_sys/x11_input.hpp"

namespace kr_sys::x11 {

kr_core::Result<std::unique_ptr<InputConnection>, OpenError> open_linux_input(
    const std::string& display);

kr_core::Result<std::unique_ptr<InputConnection>, OpenError> open_input(
    std::optional<std::string> display) {
  if (!display) {
    const char* env = std::getenv("DISPLAY");
    if (env && *env) display = env;
  }
  // Without a display nothing can be captured: the caller keeps input at home.
  if (!display || display->empty()) return kr_core::Err{OpenError{true, kNoDisplay}};
  return open_linux_input(*display);
}

}  // namespace kr_sys::x11
