#pragma once

// Connections of their own to an X display, replies freed when they go, and atoms by name.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "kr_core/result.hpp"
#include "kr_sys/x11_input.hpp"

namespace kr_sys::x11 {

// A reply of the X server, freed when it goes.
template <class T>
struct Reply {
  T* p = nullptr;
  explicit Reply(T* r) : p(r) {}
  ~Reply() { std::free(p); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// The atom of a name, made when the server has none yet; XCB_NONE when it did not answer.
inline xcb_atom_t intern_atom(xcb_connection_t* c, const std::string& name) {
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return r ? r->atom : XCB_NONE;
}

// An unmapped input-only window that hears changes of its own properties, for selection traffic.
inline xcb_window_t property_window(xcb_connection_t* c, xcb_screen_t* screen) {
  const xcb_window_t win = xcb_generate_id(c);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  return win;
}

inline std::string unreachable_text(const std::string& display) {
  return "the X display " + display + " cannot be reached";
}

struct XcbScreen {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
};

// Opens a connection, one at a time in this process: finding the authority file (libXau's
// XauFileName) reuses one static buffer, which two connections opened at once from two threads
// free under each other.
inline xcb_connection_t* connect_one_at_a_time(const std::string& display, int* screen_number) {
  static std::mutex opening;
  const std::lock_guard<std::mutex> lock(opening);
  return xcb_connect(display.c_str(), screen_number);
}

// A connection to the display and its default screen; none (and nothing left open) when the
// display cannot be reached.
inline std::optional<XcbScreen> connect_screen(const std::string& display) {
  int screen_number = 0;
  xcb_connection_t* c = connect_one_at_a_time(display, &screen_number);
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

struct Connected {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  std::string name;  // the display's name, as connected to
};

// The display named, or $DISPLAY without one. The error is the no-display sentence, or
// "the X display {} cannot be reached".
inline kr_core::Result<Connected, std::string> connect_display(std::optional<std::string> display) {
  if (!display) {
    const char* env = std::getenv("DISPLAY");
    if (env && *env) display = env;
  }
  if (!display || display->empty()) return kr_core::Err{std::string(kNoDisplay)};
  auto x = connect_screen(*display);
  if (!x) return kr_core::Err{unreachable_text(*display)};
  return Connected{x->c, x->screen, *display};
}

}  // namespace kr_sys::x11
