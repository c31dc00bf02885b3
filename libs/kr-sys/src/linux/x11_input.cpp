#include <fmt/format.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
// xkb.h names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xproto.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "kr_sys/x11_input.hpp"
#include "linux/x11_connect.hpp"

namespace kr_sys::x11 {

namespace {

// Keycodes are the Linux input codes plus 8 (the evdev key map every X server here uses).
constexpr std::uint8_t kCapsLock = 58 + 8;
constexpr std::uint8_t kNumLock = 69 + 8;
constexpr std::uint8_t kLeftCtrl = 29 + 8, kRightCtrl = 97 + 8;
constexpr std::uint8_t kLeftAlt = 56 + 8, kRightAlt = 100 + 8;
constexpr std::uint8_t kLeftShift = 42 + 8, kRightShift = 54 + 8;
constexpr std::uint8_t kLeftSuper = 125 + 8, kRightSuper = 126 + 8;
constexpr std::uint16_t kButtonMasks = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 |
                                       XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;
constexpr std::uint8_t kBadAccess = 10;

double fp3232(const xcb_input_fp3232_t& v) {
  return static_cast<double>(v.integral) + static_cast<double>(v.frac) / 4294967296.0;
}

class XcbInput final : public InputConnection {
 public:
  XcbInput(xcb_connection_t* c, xcb_screen_t* screen) : c_(c), root_(screen->root) {}
  ~XcbInput() override { xcb_disconnect(c_); }

  // Makes the window and selects the events; an error text when the server lacks XInput 2.
  std::optional<std::string> set_up() {
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c_, &xcb_input_id);
    if (!xi || !xi->present) return "the X server has no XInput extension";
    xi_opcode_ = xi->major_opcode;
    Reply<xcb_input_xi_query_version_reply_t> v(
        xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr));
    if (!v || v->major_version < 2 || (v->major_version == 2 && v->minor_version < 1)) {
      return "the X server's XInput is older than 2.1, which sends raw events during grabs";
    }

    win_ = xcb_generate_id(c_);
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c_, 0, win_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const char name[] = "korvane input";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof name - 1, name);
    const char klass[] = "korvane-input\0korvane-input";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof klass, klass);

    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } masks[2] = {
        {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
         XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
             XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
             XCB_INPUT_XI_EVENT_MASK_RAW_MOTION},
        {{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_HIERARCHY},
    };
    xcb_input_xi_select_events(c_, root_, 2, &masks[0].head);

    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c_, &xcb_xkb_id);
    if (xkb && xkb->present) {
      Reply<xcb_xkb_use_extension_reply_t> use(
          xcb_xkb_use_extension_reply(c_, xcb_xkb_use_extension(c_, 1, 0), nullptr));
      if (use && use->supported) {
        xkb_event_ = xkb->first_event;
        xcb_xkb_select_events(c_, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY,
                              0, XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY, 0, 0, nullptr);
      }
    }
    if (const xcb_atom_t a = intern_atom(c_, "XTEST Device"); a != XCB_NONE) xtest_atom_ = a;
    num_mask_.store(modifier_masks().num_lock, std::memory_order_relaxed);
    xcb_flush(c_);
    if (xcb_connection_has_error(c_)) return "the X connection broke while it was set up";
    return std::nullopt;
  }

  int fd() const override { return xcb_get_file_descriptor(c_); }
  std::uint32_t window() const override { return win_; }

  bool take_events(std::vector<InputEvent>& out) override {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c_)) {
      Reply<xcb_generic_event_t> ev(raw);
      handle(raw, out);
    }
    return xcb_connection_has_error(c_) == 0;
  }

  void map_at(Point p) override {
    const std::uint32_t geometry[] = {static_cast<std::uint32_t>(p.x),
                                      static_cast<std::uint32_t>(p.y), 1, 1, XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c_, win_,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                         geometry);
    if (!mapped_) xcb_map_window(c_, win_);
    mapped_ = true;
  }

  void unmap() override {
    if (!mapped_) return;
    mapped_ = false;
    ++own_unmaps_;
    xcb_unmap_window(c_, win_);
  }

  GrabStatus grab_keyboard() override {
    Reply<xcb_grab_keyboard_reply_t> r(xcb_grab_keyboard_reply(
        c_,
        xcb_grab_keyboard(c_, 0, win_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    return status_of(r ? std::optional<std::uint8_t>(r->status) : std::nullopt);
  }

  GrabStatus grab_pointer(bool confine) override {
    const std::uint16_t mask = confine ? 0 : XCB_EVENT_MASK_POINTER_MOTION;
    Reply<xcb_grab_pointer_reply_t> r(xcb_grab_pointer_reply(
        c_,
        xcb_grab_pointer(c_, 0, win_, mask, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                         confine ? win_ : XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr));
    return status_of(r ? std::optional<std::uint8_t>(r->status) : std::nullopt);
  }

  void ungrab_keyboard() override { xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME); }
  void ungrab_pointer() override { xcb_ungrab_pointer(c_, XCB_CURRENT_TIME); }

  std::optional<Point> pointer() override {
    Reply<xcb_query_pointer_reply_t> r(
        xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
    if (!r) return std::nullopt;
    return Point{r->root_x, r->root_y};
  }

  void warp(Point p) override {
    xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, static_cast<std::int16_t>(p.x),
                     static_cast<std::int16_t>(p.y));
  }

  ModifierMasks modifier_masks() override {
    ModifierMasks m;
    m.lock = XCB_MOD_MASK_LOCK;
    Reply<xcb_get_modifier_mapping_reply_t> r(
        xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr));
    if (r) {
      const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(r.p);
      const int per = r->keycodes_per_modifier;
      for (int mod = 0; mod < 8; ++mod) {
        const auto mask = static_cast<std::uint16_t>(1u << mod);
        for (int i = 0; i < per; ++i) {
          const xcb_keycode_t k = codes[mod * per + i];
          if (k == kLeftCtrl || k == kRightCtrl) m.ctrl |= mask;
          if (k == kLeftAlt || k == kRightAlt) m.alt |= mask;
          if (k == kLeftShift || k == kRightShift) m.shift |= mask;
          if (k == kLeftSuper || k == kRightSuper) m.super |= mask;
          if (k == kNumLock) m.num_lock |= mask;
          if (k == kCapsLock) m.lock |= mask;
        }
      }
    }
    // A map without these keys still has the conventional masks.
    if (!m.ctrl) m.ctrl = XCB_MOD_MASK_CONTROL;
    if (!m.shift) m.shift = XCB_MOD_MASK_SHIFT;
    if (!m.alt) m.alt = XCB_MOD_MASK_1;
    if (!m.super) m.super = XCB_MOD_MASK_4;
    if (!m.num_lock) m.num_lock = XCB_MOD_MASK_2;
    num_mask_.store(m.num_lock, std::memory_order_relaxed);
    return m;
  }

  KeyGrab grab_key(std::uint8_t keycode, std::uint16_t mods) override {
    Reply<xcb_generic_error_t> e(
        xcb_request_check(c_, xcb_grab_key_checked(c_, 1, root_, mods, keycode, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC)));
    if (!e) return KeyGrab::Ok;
    return e->error_code == kBadAccess ? KeyGrab::Taken : KeyGrab::Failed;
  }

  void ungrab_key(std::uint8_t keycode, std::uint16_t mods) override {
    xcb_ungrab_key(c_, keycode, root_, mods);
  }

  std::vector<std::uint8_t> held_keycodes() override {
    std::vector<std::uint8_t> out;
    Reply<xcb_query_keymap_reply_t> r(xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr));
    if (!r) return out;
    for (int i = 8; i < 256; ++i) {
      if (r->keys[i / 8] & (1u << (i % 8))) out.push_back(static_cast<std::uint8_t>(i));
    }
    return out;
  }

  bool button_down() override {
    Reply<xcb_query_pointer_reply_t> r(
        xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
    return r && (r->mask & kButtonMasks) != 0;
  }

  std::pair<bool, bool> locks() override {
    if (!xkb_event_) return {false, false};
    Reply<xcb_xkb_get_state_reply_t> r(
        xcb_xkb_get_state_reply(c_, xcb_xkb_get_state(c_, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    if (!r) return {false, false};
    const std::uint16_t num = num_mask_.load(std::memory_order_relaxed);
    return {(r->lockedMods & XCB_MOD_MASK_LOCK) != 0, (r->lockedMods & num) != 0};
  }

  void flush() override { xcb_flush(c_); }

 private:
  static GrabStatus status_of(std::optional<std::uint8_t> s) {
    if (!s) return GrabStatus::Failed;
    switch (*s) {
      case XCB_GRAB_STATUS_SUCCESS:
        return GrabStatus::Ok;
      case XCB_GRAB_STATUS_ALREADY_GRABBED:
        return GrabStatus::AlreadyGrabbed;
      case XCB_GRAB_STATUS_FROZEN:
        return GrabStatus::Frozen;
      case XCB_GRAB_STATUS_NOT_VIEWABLE:
        return GrabStatus::NotViewable;
      default:
        return GrabStatus::Failed;
    }
  }

  // Input korvane or a test typed through XTest is not a physical device's.
  bool is_xtest(std::uint16_t device) {
    auto it = xtest_.find(device);
    if (it != xtest_.end()) return it->second;
    bool found = false;
    if (xtest_atom_ != XCB_NONE) {
      Reply<xcb_input_xi_get_property_reply_t> r(xcb_input_xi_get_property_reply(
          c_, xcb_input_xi_get_property(c_, device, 0, xtest_atom_, XCB_ATOM_ANY, 0, 0), nullptr));
      found = r && r->type != XCB_NONE;
    }
    xtest_[device] = found;
    return found;
  }

  void handle(xcb_generic_event_t* raw, std::vector<InputEvent>& out) {
    const std::uint8_t type = raw->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
      auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(raw);
      if (ge->extension == xi_opcode_) handle_xi(raw, ge->event_type, out);
      return;
    }
    if (xkb_event_ && type == xkb_event_) {
      // The XKB event's own kind is its second byte.
      if (reinterpret_cast<std::uint8_t*>(raw)[1] == XCB_XKB_NEW_KEYBOARD_NOTIFY) {
        out.push_back({InputEvent::Kind::KeyboardChanged});
      }
      return;
    }
    switch (type) {
      case XCB_MAPPING_NOTIFY: {
        auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(raw);
        if (m->request != XCB_MAPPING_POINTER) out.push_back({InputEvent::Kind::KeyboardChanged});
        break;
      }
      case XCB_UNMAP_NOTIFY: {
        auto* u = reinterpret_cast<xcb_unmap_notify_event_t*>(raw);
        if (u->window != win_) break;
        if (own_unmaps_ > 0) {
          --own_unmaps_;
          break;
        }
        mapped_ = false;
        out.push_back({InputEvent::Kind::Unmapped});
        break;
      }
      case XCB_MOTION_NOTIFY: {
        auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(raw);
        InputEvent e{InputEvent::Kind::Pointer};
        e.x = m->root_x;
        e.y = m->root_y;
        e.time = m->time;
        out.push_back(e);
        break;
      }
      case XCB_KEY_PRESS: {
        auto* k = reinterpret_cast<xcb_key_press_event_t*>(raw);
        if (k->event != root_) break;  // keys of our own active grab come as raw events
        InputEvent e{InputEvent::Kind::ChordKey};
        e.down = true;
        e.code = k->detail;
        e.state = k->state;
        e.time = k->time;
        out.push_back(e);
        break;
      }
      default:
        break;
    }
  }

  void handle_xi(xcb_generic_event_t* raw, std::uint16_t event_type, std::vector<InputEvent>& out) {
    switch (event_type) {
      case XCB_INPUT_RAW_KEY_PRESS:
      case XCB_INPUT_RAW_KEY_RELEASE:
      case XCB_INPUT_RAW_BUTTON_PRESS:
      case XCB_INPUT_RAW_BUTTON_RELEASE: {
        auto* r = reinterpret_cast<xcb_input_raw_button_press_event_t*>(raw);
        if (r->detail == 0 || is_xtest(r->sourceid)) break;
        const bool key =
            event_type == XCB_INPUT_RAW_KEY_PRESS || event_type == XCB_INPUT_RAW_KEY_RELEASE;
        InputEvent e{key ? InputEvent::Kind::Key : InputEvent::Kind::Button};
        e.down = event_type == XCB_INPUT_RAW_KEY_PRESS || event_type == XCB_INPUT_RAW_BUTTON_PRESS;
        e.code = r->detail;
        e.device = r->sourceid;
        e.time = r->time;
        out.push_back(e);
        break;
      }
      case XCB_INPUT_RAW_MOTION: {
        auto* r = reinterpret_cast<xcb_input_raw_motion_event_t*>(raw);
        if (is_xtest(r->sourceid)) break;
        const std::uint32_t* mask = xcb_input_raw_button_press_valuator_mask(r);
        const xcb_input_fp3232_t* values = xcb_input_raw_button_press_axisvalues_raw(r);
        const int count = xcb_input_raw_button_press_axisvalues_raw_length(r);
        double d[2] = {0, 0};
        int n = 0;
        for (int axis = 0; axis < r->valuators_len * 32 && n < count; ++axis) {
          if (!(mask[axis / 32] & (1u << (axis % 32)))) continue;
          if (axis < 2) d[axis] = fp3232(values[n]);
          ++n;
        }
        // Whole counts leave, the fractions carry over to the next motion.
        rest_[0] += d[0];
        rest_[1] += d[1];
        InputEvent e{InputEvent::Kind::Motion};
        e.dx = static_cast<std::int32_t>(std::trunc(rest_[0]));
        e.dy = static_cast<std::int32_t>(std::trunc(rest_[1]));
        rest_[0] -= e.dx;
        rest_[1] -= e.dy;
        e.device = r->sourceid;
        e.time = r->time;
        if (e.dx != 0 || e.dy != 0) out.push_back(e);
        break;
      }
      case XCB_INPUT_HIERARCHY: {
        auto* h = reinterpret_cast<xcb_input_hierarchy_event_t*>(raw);
        xcb_input_hierarchy_info_iterator_t it = xcb_input_hierarchy_infos_iterator(h);
        for (; it.rem; xcb_input_hierarchy_info_next(&it)) {
          const std::uint32_t gone =
              XCB_INPUT_HIERARCHY_MASK_SLAVE_REMOVED | XCB_INPUT_HIERARCHY_MASK_DEVICE_DISABLED;
          if (it.data->flags & gone) {
            xtest_.erase(it.data->deviceid);
            InputEvent e{InputEvent::Kind::DeviceGone};
            e.device = it.data->deviceid;
            out.push_back(e);
          }
        }
        break;
      }
      default:
        break;
    }
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_window_t win_ = XCB_NONE;
  std::uint8_t xi_opcode_ = 0;
  std::uint8_t xkb_event_ = 0;
  xcb_atom_t xtest_atom_ = XCB_NONE;
  std::map<std::uint16_t, bool> xtest_;
  std::atomic<std::uint16_t> num_mask_{XCB_MOD_MASK_2};
  double rest_[2] = {0, 0};
  bool mapped_ = false;
  int own_unmaps_ = 0;
};

}  // namespace

kr_core::Result<std::unique_ptr<InputConnection>, OpenError> open_linux_input(
    const std::string& display) {
  const std::string unreachable = unreachable_text(display);
  auto x = connect_screen(display);
  if (!x) return kr_core::Err{OpenError{false, unreachable}};
  auto input = std::make_unique<XcbInput>(x->c, x->screen);
  if (auto problem = input->set_up()) {
    return kr_core::Err{OpenError{false, fmt::format("{}: {}", unreachable, *problem)}};
  }
  return std::unique_ptr<InputConnection>(std::move(input));
}

}  // namespace kr_sys::x11
