#include "kr_input/injector.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kr_core/keys.hpp"
#include "kr_rt/log.hpp"
#include "kr_sys/thread_name.hpp"
#include "kr_sys/x11_inject.hpp"
#include "x11/buttons.hpp"
#include "x11/inject_texts.hpp"

namespace kr_input {

namespace {

constexpr const char* kTarget = "kr_input::x11";
constexpr std::uint8_t kModeNoRoute = 2;
constexpr std::uint8_t kModeAbsolute = 1;
constexpr std::int32_t kNotch = 120;
constexpr std::uint16_t kPageKeyboard = 0x07;
constexpr std::uint16_t kPageButton = 0x09;
constexpr std::uint16_t kLastDroppedButton = 16;
constexpr std::uint16_t kLeftCtrl = 0xE0, kLeftAlt = 0xE2, kLeftGui = 0xE3, kRightAlt = 0xE6,
                        kRightGui = 0xE7, kLastModifier = 0xE7;
constexpr std::uint16_t kCapsLock = 0x39, kNumLock = 0x53;
constexpr std::uint8_t kMaxKeycode = 255;
constexpr auto kPointerFresh = std::chrono::milliseconds(300);

struct Key {
  std::uint16_t page = 0;
  std::uint16_t usage = 0;
  bool operator==(const Key&) const = default;
};

struct DownKey {
  Key key;
  bool button = false;
  std::uint8_t code = 0;  // the X keycode or button
};

bool is_modifier(Key k) {
  return k.page == kPageKeyboard && k.usage >= kLeftCtrl && k.usage <= kLastModifier;
}
bool is_alt_or_gui(Key k) {
  return k.page == kPageKeyboard && (k.usage == kLeftAlt || k.usage == kLeftGui ||
                                     k.usage == kRightAlt || k.usage == kRightGui);
}

// The keycode of a key: its Linux code plus 8, when it has one that fits.
std::optional<std::uint8_t> keycode_of(Key k) {
  const kr_core::keys::KeyRow* row = kr_core::keys::name_of(k.page, k.usage);
  if (!row || row->linux_code == kr_core::keys::kNoLinuxCode || row->linux_code + 8 > kMaxKeycode) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(row->linux_code + 8);
}

using Outcome = kr_core::Status<InputError>;

// What typing answers while the session is locked.
kr_core::Err<InputError> locked_error() {
  return kr_core::Err{InputError{InputError::Kind::Blocked, x11::texts::kInjectLocked}};
}

}  // namespace

struct Injector::State {
  std::mutex m;
  std::unique_ptr<kr_sys::x11::InjectConnection> x;
  std::shared_ptr<SessionLockCell> session_locked;
  std::vector<DownKey> down;
  std::optional<Key> last_pressed;
  std::optional<Key> hold;
  std::uint64_t hold_token = 0;
  std::uint32_t dropped = 0;
  std::vector<Edges> displays;
  Pixel pointer;
  std::optional<std::chrono::steady_clock::time_point> pointer_read_at;
  bool placed = false;
  std::uint8_t mode = kModeNoRoute;
  KeyRepeat repeat;
  std::optional<std::uint8_t> mask;
  std::int32_t wheel_rest[2] = {0, 0};  // vertical, horizontal

  bool locked() const {
    return session_locked && session_locked->load(std::memory_order_relaxed) != 0;
  }

  Outcome send() {
    const int error = x->flush();
    if (error == 0) return kr_core::kOk;
    return kr_core::Err{
        InputError{InputError::Kind::Failed, fmt::format(x11::texts::kInjectRefused, error)}};
  }

  std::vector<DownKey>::iterator find(Key k) {
    return std::find_if(down.begin(), down.end(), [&](const DownKey& d) { return d.key == k; });
  }

  void queue(const DownKey& d, bool press) {
    if (d.button) {
      x->button(d.code, press);
    } else {
      x->key(d.code, press);
    }
  }

  void queue_mask() {
    if (!mask) return;
    x->key(*mask, true);
    x->key(*mask, false);
  }

  // Sends the release of a held key (a key not held succeeds without sending); on success
  // the key is no longer held.
  Outcome send_release(Key k, bool masked) {
    auto it = find(k);
    if (it == down.end()) return kr_core::kOk;
    if (masked) queue_mask();
    queue(*it, false);
    Outcome sent = send();
    if (sent) down.erase(find(k));
    return sent;
  }

  // Sends the release that waits, if one does.
  Outcome send_waiting(bool masked) {
    if (!hold) return kr_core::kOk;
    const Key k = *hold;
    hold.reset();
    return send_release(k, masked);
  }

  Outcome press(Key k) {
    if (locked()) {
      return locked_error();
    }
    std::optional<DownKey> d;
    if (k.page == kPageButton && k.usage >= 1 && k.usage <= 5) {
      d = DownKey{k, true, x11::kButtonOfUsage[k.usage - 1]};
    } else if (k.page == kPageButton && k.usage >= 6 && k.usage <= kLastDroppedButton) {
      ++dropped;
      return kr_core::kOk;
    }
    if (Outcome w = send_waiting(false); !w) return w;
    if (auto it = find(k); it != down.end()) {
      queue(*it, true);
      Outcome sent = send();
      if (sent) last_pressed = k;
      return sent;
    }
    if (!d) {
      const std::optional<std::uint8_t> code = keycode_of(k);
      if (!code) {
        ++dropped;
        return kr_core::kOk;
      }
      d = DownKey{k, false, *code};
    }
    queue(*d, true);
    Outcome sent = send();
    if (sent) {
      down.push_back(*d);
      last_pressed = k;
    }
    return sent;
  }

  // A release; `start_hold` is set when the release waits for the hold thread.
  Outcome release(Key k, bool& start_hold) {
    auto it = find(k);
    if (it == down.end()) return kr_core::kOk;
    if (it->button) {
      if (Outcome w = send_waiting(false); !w) return w;
      return send_release(k, false);
    }
    const std::optional<Key> earlier = hold;
    hold.reset();
    const bool wait = is_alt_or_gui(k) && last_pressed == k;
    if (wait) hold = k;
    if (earlier && !(*earlier == k)) {
      if (Outcome sent = send_release(*earlier, false); !sent) return sent;
    }
    if (wait) {
      ++hold_token;
      start_hold = true;
      return kr_core::kOk;
    }
    return send_release(k, false);
  }

  Outcome wheel(std::int32_t vertical, std::int32_t horizontal) {
    if (locked()) {
      return locked_error();
    }
    if (Outcome w = send_waiting(false); !w) return w;
    const std::int32_t amounts[2] = {vertical, horizontal};
    const std::uint8_t positive[2] = {x11::kWheelUp, x11::kWheelRight};
    const std::uint8_t negative[2] = {x11::kWheelDown, x11::kWheelLeft};
    bool any = false;
    for (int axis = 0; axis < 2; ++axis) {
      wheel_rest[axis] += std::clamp(amounts[axis], -kWheelLimit, kWheelLimit);
      const std::int32_t clicks = wheel_rest[axis] / kNotch;
      wheel_rest[axis] -= clicks * kNotch;
      const std::uint8_t b = clicks > 0 ? positive[axis] : negative[axis];
      for (std::int32_t i = 0; i < std::abs(clicks); ++i) {
        x->button(b, true);
        x->button(b, false);
        any = true;
      }
    }
    return any ? send() : kr_core::kOk;
  }

  Outcome motion(std::int32_t dx, std::int32_t dy) {
    if (locked()) {
      return locked_error();
    }
    if (Outcome w = send_waiting(false); !w) return w;
    if ((mode & kModeAbsolute) == 0 || mode == kModeNoRoute || displays.empty()) {
      x->motion(dx, dy);
      Outcome sent = send();
      // The X server decides where relative motion ends; a placed pointer follows it there, so
      // that pushes at this screen's edges are judged where the pointer really is.
      if (sent && placed) {
        if (auto p = x->pointer()) pointer = {p->x, p->y};
      }
      return sent;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!pointer_read_at || now - *pointer_read_at >= kPointerFresh) {
      if (auto p = x->pointer()) pointer = {p->x, p->y};
    }
    pointer_read_at = now;
    pointer = clamp_to_displays(displays, pointer, dx, dy);
    x->motion_to({pointer.x, pointer.y});
    return send();
  }

  void release_everything() {
    last_pressed.reset();
    if (hold) (void)send_waiting(true);
    std::vector<DownKey> all;
    all.swap(down);
    const auto rank = [](const DownKey& d) { return d.button ? 1 : is_modifier(d.key) ? 2 : 0; };
    std::stable_sort(all.begin(), all.end(),
                     [&](const DownKey& a, const DownKey& b) { return rank(a) < rank(b); });
    bool masked = false;
    for (const DownKey& d : all) {
      if (!masked && is_alt_or_gui(d.key)) {
        queue_mask();
        masked = true;
      }
      queue(d, false);
    }
    (void)x->flush();
    if (dropped != 0) {
      kr_rt::log::debug(kTarget, fmt::format(x11::texts::kDropped, dropped));
      dropped = 0;
    }
    placed = false;
    mode = kModeNoRoute;
  }
};

namespace {

// Sends the waiting release after the hold delay, unless something sent it first.
void start_hold_thread(const std::shared_ptr<Injector::State>& state) {
  std::uint64_t token = 0;
  {
    std::lock_guard lock(state->m);
    token = state->hold_token;
  }
  std::weak_ptr<Injector::State> weak = state;
  try {
    std::thread([weak, token] {
      (void)kr_sys::set_thread_name("kr-inject-hold");
      std::this_thread::sleep_for(kHoldDelay);
      std::shared_ptr<Injector::State> s = weak.lock();
      if (!s) return;
      std::lock_guard lock(s->m);
      if (s->hold_token == token && s->hold) (void)s->send_waiting(false);
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(state->m);
    (void)state->send_waiting(true);
  }
}

}  // namespace

Injector::Injector(std::unique_ptr<kr_sys::x11::InjectConnection> x,
                   std::shared_ptr<SessionLockCell> session_locked)
    : s_(std::make_shared<State>()) {
  s_->x = std::move(x);
  s_->session_locked = std::move(session_locked);
}

Injector::~Injector() {
  release_all();
}

kr_core::Result<InjectStart, InputError> Injector::start(std::uint8_t mode, std::uint8_t,
                                                         std::uint8_t) {
  release_all();
  std::lock_guard lock(s_->m);
  State& s = *s_;
  if (s.locked()) {
    return locked_error();
  }
  s.mode = mode;
  s.displays.clear();
  for (const auto& m : s.x->monitors()) s.displays.push_back(edges_of(m.x, m.y, m.w, m.h));
  if (auto p = s.x->pointer()) {
    s.pointer = {p->x, p->y};
  } else if (!s.displays.empty()) {
    Edges b = s.displays.front();
    for (const Edges& d : s.displays) {
      b = {std::min(b.left, d.left), std::min(b.top, d.top), std::max(b.right, d.right),
           std::max(b.bottom, d.bottom)};
    }
    s.pointer = {b.left + (b.right - b.left) / 2, b.top + (b.bottom - b.top) / 2};
  } else {
    s.pointer = {0, 0};
  }
  s.pointer_read_at.reset();
  s.repeat = KeyRepeat{};
  if (auto r = s.x->repeat(); r && r->interval_ms > 0) {
    s.repeat = {std::chrono::milliseconds(r->delay_ms),
                std::chrono::microseconds(std::int64_t{r->interval_ms} * 1000)};
  }
  s.mask = s.x->spare_keycode();
  s.wheel_rest[0] = s.wheel_rest[1] = 0;
  return InjectStart{};
}

kr_core::Status<InputError> Injector::match_locks(bool caps_lock, bool num_lock) {
  std::lock_guard lock(s_->m);
  State& s = *s_;
  if (s.locked()) {
    return locked_error();
  }
  const auto now = s.x->locks();
  if (!now) return kr_core::kOk;
  if (Outcome w = s.send_waiting(false); !w) return w;
  bool any = false;
  const std::pair<bool, std::uint16_t> wanted[] = {{caps_lock != now->first, kCapsLock},
                                                   {num_lock != now->second, kNumLock}};
  for (const auto& [differs, usage] : wanted) {
    if (!differs) continue;
    if (auto code = keycode_of({kPageKeyboard, usage})) {
      s.x->key(*code, true);
      s.x->key(*code, false);
      any = true;
    }
  }
  return any ? s.send() : kr_core::kOk;
}

kr_core::Status<InputError> Injector::inject(const InjectEvent& event) {
  bool start_hold = false;
  Outcome out = kr_core::kOk;
  {
    std::lock_guard lock(s_->m);
    State& s = *s_;
    switch (event.kind) {
      case InjectEvent::Kind::Key:
        out = event.down ? s.press({event.page, event.usage})
                         : s.release({event.page, event.usage}, start_hold);
        break;
      case InjectEvent::Kind::Motion:
        out = s.motion(event.a, event.b);
        break;
      case InjectEvent::Kind::Wheel:
        out = s.wheel(event.a, event.b);
        break;
      case InjectEvent::Kind::Nothing:
        break;
      case InjectEvent::Kind::Gesture: {
        if (s.locked()) {
          out = locked_error();
          break;
        }
        if (out = s.send_waiting(false); !out) break;
        struct Plan {
          std::vector<std::uint16_t> mods;
          std::uint16_t key;  // 0: a wheel notch instead
          std::int32_t wheel;
        };
        static const Plan kPlans[] = {
            {{kLeftGui, kLeftCtrl}, 0x4F, 0},
            {{kLeftGui, kLeftCtrl}, 0x50, 0},
            {{kLeftGui}, 0x2B, 0},
            {{kLeftGui}, 0x07, 0},
            {{kLeftCtrl}, 0, kNotch},
            {{kLeftCtrl}, 0, -kNotch},
        };
        const Plan& plan = event.gesture < std::size(kPlans) ? kPlans[event.gesture] : kPlans[0];
        std::vector<Key> pressed;
        const auto run = [&]() -> Outcome {
          for (std::uint16_t m : plan.mods) {
            const Key k{kPageKeyboard, m};
            if (s.find(k) != s.down.end()) continue;
            if (Outcome r = s.press(k); !r) return r;
            pressed.push_back(k);
          }
          if (plan.key != 0) {
            const Key k{kPageKeyboard, plan.key};
            if (Outcome r = s.press(k); !r) return r;
            pressed.push_back(k);
            if (Outcome r = s.release(k, start_hold); !r) return r;
            pressed.pop_back();
          } else if (Outcome r = s.wheel(plan.wheel, 0); !r) {
            return r;
          }
          while (!pressed.empty()) {
            if (Outcome r = s.release(pressed.back(), start_hold); !r) return r;
            pressed.pop_back();
          }
          return kr_core::kOk;
        };
        out = run();
        // Whatever the plan pressed and did not release goes up, masked, last first.
        for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
          (void)s.send_release(*it, true);
        }
        break;
      }
    }
  }
  if (start_hold) start_hold_thread(s_);
  return out;
}

kr_core::Status<InputError> Injector::repeat_key(std::uint16_t page, std::uint16_t usage) {
  std::lock_guard lock(s_->m);
  State& s = *s_;
  const Key k{page, usage};
  auto it = s.find(k);
  if (it == s.down.end() || it->button) return kr_core::kOk;
  if (s.locked()) {
    return locked_error();
  }
  if (Outcome w = s.send_waiting(false); !w) return w;
  it = s.find(k);
  if (it == s.down.end()) return kr_core::kOk;
  s.queue(*it, true);
  Outcome sent = s.send();
  if (sent) s.last_pressed = k;
  return sent;
}

void Injector::release_all() {
  std::lock_guard lock(s_->m);
  s_->release_everything();
}

KeyRepeat Injector::repeat_settings() {
  std::lock_guard lock(s_->m);
  return s_->repeat;
}

kr_core::Status<InputError> Injector::place_pointer(
    std::int32_t x, std::int32_t y, std::span<const kr_core::layout::Rect> displays) {
  std::lock_guard lock(s_->m);
  State& s = *s_;
  if (s.mode == kModeNoRoute) {
    return kr_core::Err{InputError{InputError::Kind::NoRoute, kNoRouteText}};
  }
  if (s.locked()) {
    return locked_error();
  }
  if (!displays.empty()) {
    s.displays.clear();
    for (const auto& r : displays) s.displays.push_back(edges_of(r.x, r.y, r.w, r.h));
  }
  s.pointer = clamp_to_displays(s.displays, {x, y}, 0, 0);
  s.placed = true;
  s.pointer_read_at = std::chrono::steady_clock::now();
  s.x->warp({s.pointer.x, s.pointer.y});
  if (s.x->flush() != 0) {
    return kr_core::Err{InputError{InputError::Kind::Failed, x11::texts::kNotPlaced}};
  }
  return kr_core::kOk;
}

std::optional<Pixel> Injector::placed_pointer() {
  std::lock_guard lock(s_->m);
  if (!s_->placed) return std::nullopt;
  return s_->pointer;
}

kr_core::Result<std::unique_ptr<Injector>, std::string> open_injector(
    std::optional<std::string> display, std::shared_ptr<SessionLockCell> session_locked) {
  auto x = kr_sys::x11::open_inject(std::move(display));
  if (!x) return kr_core::Err{std::move(x).error()};
  return std::make_unique<Injector>(std::move(x).value(), std::move(session_locked));
}

}  // namespace kr_input
