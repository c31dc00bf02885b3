#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
// xkb.h names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xproto.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "kr_sys/x11_inject.hpp"
#include "x11_connect.hpp"

namespace kr_sys::x11 {

namespace {

// Keycodes are the Linux input codes plus 8.
constexpr std::uint8_t kNumLockKeycode = 69 + 8;
// XTest carries coordinates in 16 bits: longer relative moves go out in pieces.
constexpr std::int32_t kMotionStep = std::numeric_limits<std::int16_t>::max();

std::int16_t to16(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(
      v, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

class XcbInject final : public InjectConnection {
 public:
  XcbInject(xcb_connection_t* c, xcb_screen_t* screen)
      : c_(c),
        root_(screen->root),
        width_(screen->width_in_pixels),
        height_(screen->height_in_pixels) {}
  ~XcbInject() override { xcb_disconnect(c_); }

  // An error text when the server lacks XTest.
  std::optional<std::string> set_up() {
    const xcb_query_extension_reply_t* xt = xcb_get_extension_data(c_, &xcb_test_id);
    if (!xt || !xt->present) return "the X server has no XTEST extension";
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c_, &xcb_xkb_id);
    if (xkb && xkb->present) {
      Reply<xcb_xkb_use_extension_reply_t> use(
          xcb_xkb_use_extension_reply(c_, xcb_xkb_use_extension(c_, 1, 0), nullptr));
      xkb_ = use && use->supported;
    }
    const xcb_query_extension_reply_t* rr = xcb_get_extension_data(c_, &xcb_randr_id);
    if (rr && rr->present) {
      Reply<xcb_randr_query_version_reply_t> v(
          xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 5), nullptr));
      randr_15_ = v && (v->major_version > 1 || v->minor_version >= 5);
    }
    return std::nullopt;
  }

  void key(std::uint8_t keycode, bool down) override {
    xcb_test_fake_input(c_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
  }
  void button(std::uint8_t button, bool down) override {
    xcb_test_fake_input(c_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
  }
  void motion(std::int32_t dx, std::int32_t dy) override {
    std::int64_t x = dx, y = dy;
    do {
      const auto sx =
          static_cast<std::int32_t>(std::clamp<std::int64_t>(x, -kMotionStep, kMotionStep));
      const auto sy =
          static_cast<std::int32_t>(std::clamp<std::int64_t>(y, -kMotionStep, kMotionStep));
      xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, to16(sx), to16(sy),
                          0);
      x -= sx;
      y -= sy;
    } while (x != 0 || y != 0);
  }
  void motion_to(Point p) override {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, to16(p.x), to16(p.y), 0);
  }
  void warp(Point p) override {
    xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, to16(p.x), to16(p.y));
  }
  int flush() override {
    xcb_flush(c_);
    // Errors of the fake events come back as events nobody waits for: drop them.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) std::free(e);
    return xcb_connection_has_error(c_);
  }

  std::optional<Point> pointer() override {
    Reply<xcb_query_pointer_reply_t> r(
        xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
    if (!r) return std::nullopt;
    return Point{r->root_x, r->root_y};
  }

  std::optional<std::pair<bool, bool>> locks() override {
    if (!xkb_) return std::nullopt;
    const std::uint16_t num = num_lock_mask();
    Reply<xcb_xkb_get_state_reply_t> r(
        xcb_xkb_get_state_reply(c_, xcb_xkb_get_state(c_, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    if (!r) return std::nullopt;
    return std::pair{(r->lockedMods & XCB_MOD_MASK_LOCK) != 0, (r->lockedMods & num) != 0};
  }

  std::optional<std::uint8_t> spare_keycode() override {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const std::uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> r(xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, first, static_cast<std::uint8_t>(count)), nullptr));
    if (!r || r->keysyms_per_keycode == 0) return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.p);
    const int per = r->keysyms_per_keycode;
    const int length = xcb_get_keyboard_mapping_keysyms_length(r.p);
    for (int k = 0; k < count && (k + 1) * per <= length; ++k) {
      const bool none =
          std::all_of(syms + k * per, syms + (k + 1) * per, [](xcb_keysym_t s) { return s == 0; });
      if (none) return static_cast<std::uint8_t>(first + k);
    }
    return std::nullopt;
  }

  std::optional<RepeatControls> repeat() override {
    if (!xkb_) return std::nullopt;
    Reply<xcb_xkb_get_controls_reply_t> r(
        xcb_xkb_get_controls_reply(c_, xcb_xkb_get_controls(c_, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    if (!r) return std::nullopt;
    return RepeatControls{r->repeatDelay, r->repeatInterval};
  }

  std::vector<kr_core::layout::Rect> monitors() override {
    std::vector<kr_core::layout::Rect> out;
    if (randr_15_) {
      Reply<xcb_randr_get_monitors_reply_t> r(
          xcb_randr_get_monitors_reply(c_, xcb_randr_get_monitors(c_, root_, 1), nullptr));
      if (r) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(r.p); it.rem;
             xcb_randr_monitor_info_next(&it)) {
          out.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
        }
      }
    }
    if (out.empty()) out.push_back({0, 0, width_, height_});
    return out;
  }

 private:
  // The modifier that holds the Num Lock key; Mod2 when the map does not say.
  std::uint16_t num_lock_mask() {
    Reply<xcb_get_modifier_mapping_reply_t> r(
        xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr));
    if (!r) return XCB_MOD_MASK_2;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(r.p);
    const int per = r->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod) {
      for (int i = 0; i < per; ++i) {
        if (codes[mod * per + i] == kNumLockKeycode) return static_cast<std::uint16_t>(1u << mod);
      }
    }
    return XCB_MOD_MASK_2;
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  std::int32_t width_;
  std::int32_t height_;
  bool xkb_ = false;
  bool randr_15_ = false;
};

}  // namespace

kr_core::Result<std::unique_ptr<InjectConnection>, std::string> open_inject(
    std::optional<std::string> display) {
  auto connected = connect_display(std::move(display));
  if (!connected) return kr_core::Err{std::move(connected).error()};
  auto inject = std::make_unique<XcbInject>(connected.value().c, connected.value().screen);
  if (auto problem = inject->set_up())
    return kr_core::Err{unreachable_text(connected.value().name) + ": " + *problem};
  return std::unique_ptr<InjectConnection>(std::move(inject));
}

}  // namespace kr_sys::x11
