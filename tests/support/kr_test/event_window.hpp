#pragma once

// A window of the test's own that covers the screen, holds the keyboard focus and records the
// key, button and motion events the X server delivers to it.

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kr_input::testing {

struct Delivered {
  std::uint8_t type = 0;  // XCB_KEY_PRESS, XCB_KEY_RELEASE, XCB_BUTTON_PRESS, ...
  std::uint8_t detail = 0;
  std::uint32_t time = 0;
  bool operator==(const Delivered&) const = default;
};

class EventWindow {
 public:
  explicit EventWindow(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    win_ = xcb_generate_id(c_);
    const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                               XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                               XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const std::uint32_t values[] = {1, mask};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, s->root, 0, 0, s->width_in_pixels,
                      s->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c_, win_);
    xcb_flush(c_);
    for (;;) {
      xcb_generic_event_t* e = xcb_wait_for_event(c_);
      if (!e) return;
      const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
      std::free(e);
      if (mapped) break;
    }
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, win_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    ready_ = true;
  }
  ~EventWindow() { xcb_disconnect(c_); }
  EventWindow(const EventWindow&) = delete;
  EventWindow& operator=(const EventWindow&) = delete;

  bool ready() const { return ready_; }

  // Key and button events until `count` arrived or `quiet` passed without one.
  std::vector<Delivered> take(std::size_t count,
                              std::chrono::milliseconds quiet = std::chrono::seconds(10)) {
    std::vector<Delivered> out;
    while (out.size() < count) {
      xcb_generic_event_t* e = xcb_poll_for_event(c_);
      if (!e) {
        pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
        continue;
      }
      const std::uint8_t type = e->response_type & 0x7f;
      if (type >= XCB_KEY_PRESS && type <= XCB_BUTTON_RELEASE) {
        const auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
        out.push_back({type, k->detail, k->time});
      }
      std::free(e);
    }
    return out;
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t win_ = 0;
  bool ready_ = false;
};

inline Delivered key_down(std::uint8_t k) {
  return {XCB_KEY_PRESS, k, 0};
}
inline Delivered key_up(std::uint8_t k) {
  return {XCB_KEY_RELEASE, k, 0};
}
inline Delivered button_down(std::uint8_t b) {
  return {XCB_BUTTON_PRESS, b, 0};
}
inline Delivered button_up(std::uint8_t b) {
  return {XCB_BUTTON_RELEASE, b, 0};
}

// The events without their times, for comparing with the expected ones.
inline std::vector<Delivered> untimed(std::vector<Delivered> v) {
  for (auto& d : v) d.time = 0;
  return v;
}

}  // namespace kr_input::testing
