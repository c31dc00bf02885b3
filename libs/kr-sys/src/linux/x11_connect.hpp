#pragma once

// A connection of its own to an X display and its screen, for one facility.

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "kr_core/result.hpp"
#include "kr_sys/x11_input.hpp"

namespace kr_sys::x11 {

struct Connected {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  std::string name;  // the display's name, as connected to
};

inline std::string unreachable_text(const std::string& display) {
  return "the X display " + display + " cannot be reached";
}

// The display named, or $DISPLAY without one. The error is the no-display sentence, or
// "the X display {} cannot be reached".
inline kr_core::Result<Connected, std::string> connect_display(std::optional<std::string> display) {
  if (!display) {
    const char* env = std::getenv("DISPLAY");
    if (env && *env) display = env;
  }
  if (!display || display->empty()) return kr_core::Err{std::string(kNoDisplay)};
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display->c_str(), &screen_number);
  xcb_screen_iterator_t it{};
  if (!xcb_connection_has_error(c)) {
    it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  }
  if (xcb_connection_has_error(c) || !it.rem) {
    xcb_disconnect(c);
    return kr_core::Err{unreachable_text(*display)};
  }
  return Connected{c, it.data, *display};
}

}  // namespace kr_sys::x11
