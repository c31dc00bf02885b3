#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>

namespace kr_sys::x11 {

struct XcbScreen {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
};

// A connection to the display and its default screen; none (and nothing left open) when the
// display cannot be reached.
inline std::optional<XcbScreen> connect_screen(const std::string& display) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen_number);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  return XcbScreen{c, it.data};
}

}  // namespace kr_sys::x11
