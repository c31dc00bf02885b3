#include "x11/input_thread.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "kr_core/chord_format.hpp"
#include "kr_core/keys.hpp"
#include "kr_core/locate/shake.hpp"
#include "kr_input/edge_watch.hpp"
#include "kr_input/lease.hpp"
#include "kr_input/router.hpp"
#include "kr_rt/log.hpp"
#include "kr_sys/thread_wake.hpp"
#include "x11/buttons.hpp"
#include "x11/texts.hpp"

namespace kr_input::x11 {

namespace {

using kr_core::keys::Usage;
using kr_sys::x11::GrabStatus;
using kr_sys::x11::InputEvent;
using kr_sys::x11::Point;

constexpr const char* kTarget = "kr_input::x11";
constexpr std::uint64_t kTickMs = 60;
// A key kept from this computer holds the keyboard grab at most this long after End.
constexpr std::uint64_t kDrainLimitMs = 30'000;
constexpr std::uint8_t kKeycodeOffset = 8;

enum class Capture : std::uint8_t { Off, On, Kept, Draining };

std::string grab_problem(GrabStatus s) {
  switch (s) {
    case GrabStatus::NotViewable:
      return "its window is not viewable";
    case GrabStatus::Failed:
      return "the X server gave no answer";
    default:
      return "it is taken";
  }
}

class InputThread {
 public:
  InputThread(InputStart start, kr_rt::Receiver<InputCommand> commands, kr_sys::WakeFd& wake,
              std::shared_ptr<kr_sys::x11::InputConnection> conn,
              std::unique_ptr<kr_sys::TickTimer> timer)
      : shared_(std::move(start.shared)),
        commands_(std::move(commands)),
        wake_(wake),
        timer_(std::move(timer)),
        conn_(std::move(conn)),
        lease_(shared_.gate, shared_.sink),
        sums_(shared_.pointer),
        router_(lease_, sums_) {
    router_.set_keys(std::move(start.keys));
  }

  void run() {
    std::vector<InputEvent> events;
    while (!quit_) {
      // Events already read off the socket wait inside the connection: take them first, and
      // only block in poll when there were none, so commands and ticks are never starved.
      conn_->flush();
      events.clear();
      if (!conn_->take_events(events)) break;
      for (const InputEvent& e : events) on_event(e);
      const int fds[3] = {conn_->fd(), wake_.fd(), timer_->fd()};
      bool ready[3] = {};
      if (kr_sys::wait_readable(fds, events.empty() ? -1 : 0, ready)) break;
      if (ready[1]) {
        wake_.drain();
        take_commands();
      }
      if (ready[2]) {
        timer_->drain();
        tick();
      }
      after_input();
    }
    clear_chords();
    last_grab_out();
    conn_->flush();
  }

 private:
  std::uint64_t now_ms() const { return shared_.clock->now_ms(); }
  std::uint64_t now_us() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - shared_.clock->start())
                                          .count());
  }
  bool gate_local() const {
    return shared_.gate->load().kind == kr_core::gate::GatePosition::Local;
  }

  // ---- commands ----

  void take_commands() {
    for (;;) {
      auto c = commands_.try_recv();
      if (!c) {
        if (c.error() == kr_rt::RecvError::closed) quit_ = true;
        return;
      }
      std::visit([this](auto& cmd) { handle(cmd); }, *c);
      if (quit_) return;
    }
  }

  void handle(command::Begin& b) { (void)b.reply.send(begin(b)); }

  kr_core::Status<CaptureError> begin(const command::Begin& b) {
    router_.forget();
    unpark();
    lost_ = false;
    hook_motion_ = b.hook_motion;
    keyboard_ = b.keyboard;
    mouse_ = b.mouse;
    const Point at = conn_->pointer().value_or(Point{});
    conn_->map_at(at);
    if (b.keyboard && !kb_grabbed_) {
      const GrabStatus s = conn_->grab_keyboard();
      if (s == GrabStatus::AlreadyGrabbed || s == GrabStatus::Frozen) {
        return fail(CaptureError::blocked(texts::kKeyboardTaken));
      }
      if (s != GrabStatus::Ok) {
        return fail(CaptureError::failed(
            fmt::format("X11 refused the keyboard grab: {}", grab_problem(s))));
      }
      kb_grabbed_ = true;
    }
    if (!b.keyboard && kb_grabbed_) {
      conn_->ungrab_keyboard();
      kb_grabbed_ = false;
    }
    if (ptr_grabbed_) {
      conn_->ungrab_pointer();
      ptr_grabbed_ = false;
    }
    if (b.mouse) {
      const GrabStatus s = conn_->grab_pointer(!b.hook_motion);
      if (s == GrabStatus::AlreadyGrabbed || s == GrabStatus::Frozen) {
        return fail(CaptureError::blocked(texts::kMouseTaken));
      }
      if (s != GrabStatus::Ok) {
        return fail(
            CaptureError::failed(fmt::format("X11 refused the mouse grab: {}", grab_problem(s))));
      }
      ptr_grabbed_ = true;
      if (b.hook_motion) park_ = at;
    }
    capture_ = Capture::On;
    InputFlags::set(shared_.flags->hooks_in, true);
    InputFlags::set(shared_.flags->lost, false);
    start_tick();
    InputFlags::set(shared_.flags->keys_held, router_.keeps_keys());
    return kr_core::kOk;
  }

  kr_core::Status<CaptureError> fail(CaptureError e) {
    if (kb_grabbed_) conn_->ungrab_keyboard();
    if (ptr_grabbed_) conn_->ungrab_pointer();
    kb_grabbed_ = ptr_grabbed_ = false;
    conn_->unmap();
    park_.reset();
    capture_ = Capture::Off;
    InputFlags::set(shared_.flags->hooks_in, false);
    return kr_core::Err{std::move(e)};
  }

  void handle(command::End& e) {
    if (ptr_grabbed_) conn_->ungrab_pointer();
    ptr_grabbed_ = false;
    mouse_ = false;
    unpark();
    if (capture_ == Capture::Off) return;
    if (!keyboard_) {
      last_grab_out();
      return;
    }
    if (e.keep) {
      capture_ = Capture::Kept;
      return;
    }
    if (!router_.any_down()) {
      last_grab_out();
      return;
    }
    if (capture_ != Capture::Draining) drain_since_ = now_ms();
    capture_ = Capture::Draining;
  }

  void handle(command::SetKeys& k) { router_.set_keys(std::move(k.keys)); }

  void handle(command::RegisterChords& r) {
    clear_chords();
    chords_ = std::move(r.chords);
    (void)r.reply.send(register_chords());
  }

  void handle(command::ClearChords&) {
    clear_chords();
    chords_.clear();
  }

  void handle(command::SetEdges& s) {
    if (s.watch.kind == EdgeWatchRecord::Kind::Stop) {
      edges_.reset();
    } else {
      edges_.emplace(std::move(s.watch));
    }
  }

  void handle(command::WatchShake& w) {
    if (w.on) {
      shake_.emplace();
    } else {
      shake_.reset();
    }
  }

  void handle(command::PutCursor& p) { conn_->warp(Point{p.x, p.y}); }

  void handle(command::Quit&) { quit_ = true; }

  // ---- chords ----

  kr_core::Status<ChordError> register_chords() {
    const kr_sys::x11::ModifierMasks m = conn_->modifier_masks();
    grabbed_masks_ = m;
    lock_masks_ = static_cast<std::uint16_t>(m.lock | m.num_lock);
    const std::uint16_t combos[] = {0, m.lock, m.num_lock,
                                    static_cast<std::uint16_t>(m.lock | m.num_lock)};
    std::optional<ChordError> first;
    for (std::size_t i = 0; i < chords_.size(); ++i) {
      const ChordSpec& spec = chords_[i];
      const kr_core::chord::KeyChord chord = spec.chord();
      const kr_core::keys::KeyRow* row = kr_core::keys::name_of(chord.page, chord.id);
      if (!row || row->linux_code == kr_core::keys::kNoLinuxCode ||
          row->linux_code + kKeycodeOffset > 255) {
        if (!first) first = ChordError::text(fmt::format(texts::kNoKeycode, chord));
        continue;
      }
      const auto keycode = static_cast<std::uint8_t>(row->linux_code + kKeycodeOffset);
      std::uint16_t mods = 0;
      if (spec.modifiers & kr_core::chord::kCtrl) mods |= m.ctrl;
      if (spec.modifiers & kr_core::chord::kAlt) mods |= m.alt;
      if (spec.modifiers & kr_core::chord::kShift) mods |= m.shift;
      if (spec.modifiers & kr_core::chord::kSuper) mods |= m.super;
      const bool twice = std::any_of(grabs_.begin(), grabs_.end(), [&](const KeyGrabbed& g) {
        return g.keycode == keycode && g.mods == mods;
      });
      if (twice) continue;
      std::vector<std::uint16_t> done;
      std::optional<ChordError> error;
      for (std::uint16_t combo : combos) {
        const std::uint16_t with = static_cast<std::uint16_t>(mods | combo);
        if (std::find(done.begin(), done.end(), with) != done.end()) continue;
        const kr_sys::x11::KeyGrab g = conn_->grab_key(keycode, with);
        if (g == kr_sys::x11::KeyGrab::Ok) {
          done.push_back(with);
          continue;
        }
        error = g == kr_sys::x11::KeyGrab::Taken
                    ? ChordError::taken(chord)
                    : ChordError::text(fmt::format(texts::kChordRefused, chord));
        break;
      }
      if (error) {
        for (std::uint16_t with : done) conn_->ungrab_key(keycode, with);
        if (!first) first = std::move(error);
        continue;
      }
      grabs_.push_back({keycode, mods, done, i});
    }
    if (first) return kr_core::Err{std::move(*first)};
    return kr_core::kOk;
  }

  void clear_chords() {
    for (const KeyGrabbed& g : grabs_) {
      for (std::uint16_t with : g.combos) conn_->ungrab_key(g.keycode, with);
    }
    grabs_.clear();
  }

  void chord_pressed(const InputEvent& e) {
    const std::uint16_t mods = static_cast<std::uint16_t>(e.state & ~lock_masks_ & 0xff);
    for (const KeyGrabbed& g : grabs_) {
      if (g.keycode == e.code && g.mods == mods) {
        // A chord from a passive grab is only dropped when the queue is full.
        lease_.offer(ChordEvent{now_ms(), chords_[g.spec].target});
        return;
      }
    }
  }

  // ---- X events ----

  void on_event(const InputEvent& e) {
    switch (e.kind) {
      case InputEvent::Kind::Key:
        on_key(e);
        break;
      case InputEvent::Kind::Button:
        on_button(e);
        break;
      case InputEvent::Kind::Motion:
        on_motion(e.dx, e.dy);
        break;
      case InputEvent::Kind::Pointer:
        on_pointer(Point{e.x, e.y});
        break;
      case InputEvent::Kind::ChordKey:
        chord_pressed(e);
        break;
      case InputEvent::Kind::DeviceGone:
        device_gone(e.device);
        break;
      case InputEvent::Kind::KeyboardChanged:
        // Another keyboard typing (korvane's own XTest one, then the physical one) reports a
        // change too. The grabs' keycodes do not depend on the keymap, only the modifiers do:
        // letting go and grabbing again when they are the same would leave a moment in which a
        // chord typed on the new keyboard reaches the focused window instead.
        if (!chords_.empty() && conn_->modifier_masks() != grabbed_masks_) {
          clear_chords();
          if (auto r = register_chords(); !r) {
            kr_rt::log::warn(kTarget, "after a keyboard layout change: " + r.error().message());
          }
        }
        break;
      case InputEvent::Kind::Unmapped:
        if (kb_grabbed_ || ptr_grabbed_) {
          kb_grabbed_ = ptr_grabbed_ = false;
          capture_lost(texts::kGrabEnded);
        }
        break;
    }
  }

  void on_key(const InputEvent& e) {
    if (e.code < kKeycodeOffset) return;
    const kr_core::keys::KeyRow* row =
        kr_core::keys::by_linux_code(static_cast<std::uint16_t>(e.code - kKeycodeOffset));
    if (!row) return;
    const Usage key = row->usage();
    auto& held = device_keys_[e.device];
    auto it = std::find(held.begin(), held.end(), key);
    if (e.down && it == held.end()) held.push_back(key);
    if (!e.down && it != held.end()) held.erase(it);
    if (capture_ == Capture::Off) return;
    router_.on_event(HookEvent::key(e.down, key.page, key.id), now_ms(), now_us());
  }

  void on_button(const InputEvent& e) {
    if (const auto turn = wheel_turn(e.code)) {
      if (!e.down || capture_ == Capture::Off) return;
      router_.on_event(HookEvent::wheel(turn->vertical, turn->horizontal), now_ms(), now_us());
      return;
    }
    const auto usage = button_usage(e.code);
    if (!usage) return;
    if (e.down) {
      buttons_down_ |= 1u << *usage;
    } else {
      buttons_down_ &= ~(1u << *usage);
    }
    if (capture_ == Capture::Off) return;
    router_.on_event(HookEvent::key(e.down, kr_core::keys::kPageButton, *usage), now_ms(),
                     now_us());
  }

  void on_motion(std::int32_t dx, std::int32_t dy) {
    if (capture_ == Capture::Off) {
      watch_at_home(dx, dy);
      return;
    }
    if (park_) return;  // motion is measured from the parked cursor instead
    router_.on_event(HookEvent::motion(dx, dy), now_ms(), now_us());
  }

  void on_pointer(Point p) {
    if (!park_ || capture_ == Capture::Off) return;
    const std::int32_t dx = p.x - park_->x;
    const std::int32_t dy = p.y - park_->y;
    if (dx == 0 && dy == 0) return;
    conn_->warp(*park_);
    router_.on_event(HookEvent::motion(dx, dy), now_ms(), now_us());
  }

  void device_gone(std::uint16_t device) {
    auto it = device_keys_.find(device);
    if (it == device_keys_.end()) return;
    std::vector<Usage> keys = std::move(it->second);
    device_keys_.erase(it);
    if (keys.empty() || capture_ == Capture::Off) return;
    const std::size_t n = router_.let_go(std::move(keys), now_ms());
    kr_rt::log::info(kTarget,
                     fmt::format("a keyboard went away with {} of its keys held: they were let go, "
                                 "wherever they went",
                                 n));
  }

  bool any_held() const {
    if (buttons_down_) return true;
    return std::any_of(device_keys_.begin(), device_keys_.end(),
                       [](const auto& d) { return !d.second.empty(); });
  }

  void watch_at_home(std::int32_t dx, std::int32_t dy) {
    if (!gate_local() || (!shake_ && !edges_)) return;
    const std::uint64_t now = now_ms();
    if (shake_) {
      if (shake_->feed(now, dx, dy)) lease_.offer(ShakeEvent{now});
    }
    if (edges_) {
      const auto p = conn_->pointer();
      if (!p) return;
      if (auto hit = edges_->sample(now, p->x, p->y, dx, dy, any_held())) {
        lease_.offer(EdgePushEvent{edges_->record().watch_id,
                                   static_cast<std::uint32_t>(hit->along), hit->portal, now});
      }
    }
  }

  // ---- capture state ----

  void capture_lost(const char* sentence) {
    InputFlags::set(shared_.flags->lost, true);
    if (!gate_local()) lease_.come_home(now_ms());
    router_.forget();
    unpark();
    lost_ = true;
    lease_.offer_captured(CaptureLost{sentence}, now_ms());
  }

  void tick() {
    if (capture_ == Capture::Off) {
      stop_tick();
      return;
    }
    const std::uint64_t now = now_ms();
    if (capture_ == Capture::Draining &&
        (!router_.any_down() || now - drain_since_ >= kDrainLimitMs)) {
      last_grab_out();
      return;
    }
    // A grab keeps input from this computer even when no event comes: the lease is checked
    // on every tick, not only with captured events.
    lease_.check(now);
    if (shared_.session_locked && shared_.session_locked->load(std::memory_order_relaxed) &&
        !gate_local()) {
      if (kb_grabbed_) conn_->ungrab_keyboard();
      if (ptr_grabbed_) conn_->ungrab_pointer();
      kb_grabbed_ = ptr_grabbed_ = false;
      lease_.come_home(now);
      router_.forget();
      lost_ = true;
      lease_.offer_captured(LockedAway{}, now);
    }
  }

  // Holds the keyboard grab exactly while input is away, a key kept from this computer is
  // down, or the early-key window is open; the pointer grab only while input is away.
  void after_input() {
    if (capture_ != Capture::Off && !lost_) {
      const std::uint64_t now = now_ms();
      const bool away = !gate_local();
      const bool draining_long =
          capture_ == Capture::Draining && now - drain_since_ >= kDrainLimitMs;
      const bool want_kb = keyboard_ && (away || (router_.keeps_keys() && !draining_long) ||
                                         router_.early_window_open(now));
      const bool want_ptr = mouse_ && capture_ == Capture::On && away;
      if (want_kb && !kb_grabbed_) {
        const GrabStatus s = conn_->grab_keyboard();
        kb_grabbed_ = s == GrabStatus::Ok;
        // Away without the keyboard, keys would reach this computer: input comes home.
        if (!kb_grabbed_ && away) {
          const bool taken = s == GrabStatus::AlreadyGrabbed || s == GrabStatus::Frozen;
          capture_lost(taken ? texts::kKeyboardTaken : texts::kGrabEnded);
        }
      } else if (!want_kb && kb_grabbed_) {
        conn_->ungrab_keyboard();
        kb_grabbed_ = false;
      }
      if (want_ptr && !ptr_grabbed_ && !lost_) {
        ptr_grabbed_ = conn_->grab_pointer(!hook_motion_) == GrabStatus::Ok;
      } else if (!want_ptr && ptr_grabbed_) {
        conn_->ungrab_pointer();
        ptr_grabbed_ = false;
      }
    }
    InputFlags::set(shared_.flags->keys_held, router_.keeps_keys());
    if (capture_ == Capture::Draining && !router_.any_down()) last_grab_out();
  }

  void last_grab_out() {
    if (kb_grabbed_) conn_->ungrab_keyboard();
    if (ptr_grabbed_) conn_->ungrab_pointer();
    kb_grabbed_ = ptr_grabbed_ = false;
    unpark();
    conn_->unmap();
    router_.forget();
    InputFlags::set(shared_.flags->keys_held, false);
    InputFlags::set(shared_.flags->hooks_in, false);
    InputFlags::set(shared_.flags->lost, false);
    const bool was_on = capture_ != Capture::Off;
    capture_ = Capture::Off;
    lost_ = false;
    stop_tick();
    if (was_on) {
      kr_rt::log::info(kTarget,
                       "the last input grab is out: keys and clicks reach this computer untouched "
                       "until the next move");
    }
  }

  void unpark() {
    if (!park_) return;
    conn_->warp(*park_);
    park_.reset();
  }

  void start_tick() {
    if (ticking_) return;
    if (const std::string refused = timer_->start(kTickMs); !refused.empty()) {
      kr_rt::log::error(kTarget, fmt::format("Linux refused korvaned a timer ({}): capture cannot "
                                             "watch for a lost path",
                                             refused));
      return;
    }
    ticking_ = true;
  }

  void stop_tick() {
    if (!ticking_) return;
    timer_->stop();
    ticking_ = false;
  }

  struct KeyGrabbed {
    std::uint8_t keycode;
    std::uint16_t mods;
    std::vector<std::uint16_t> combos;
    std::size_t spec;
  };

  InputShared shared_;
  kr_rt::Receiver<InputCommand> commands_;
  kr_sys::WakeFd& wake_;
  std::unique_ptr<kr_sys::TickTimer> timer_;
  std::shared_ptr<kr_sys::x11::InputConnection> conn_;
  Lease lease_;
  PointerSums sums_;
  Router router_;
  Capture capture_ = Capture::Off;
  std::uint64_t drain_since_ = 0;
  bool keyboard_ = false;
  bool mouse_ = false;
  bool hook_motion_ = false;
  bool kb_grabbed_ = false;
  bool ptr_grabbed_ = false;
  bool lost_ = false;
  bool ticking_ = false;
  bool quit_ = false;
  std::optional<Point> park_;
  std::map<std::uint16_t, std::vector<Usage>> device_keys_;
  std::uint32_t buttons_down_ = 0;
  std::vector<ChordSpec> chords_;
  std::vector<KeyGrabbed> grabs_;
  std::uint16_t lock_masks_ = 0;
  kr_sys::x11::ModifierMasks grabbed_masks_;  // the modifiers the chords were grabbed with
  std::optional<EdgeWatch> edges_;
  std::optional<kr_core::locate::Shake> shake_;
};

}  // namespace

void run_input_thread(InputStart start, kr_rt::Receiver<InputCommand> commands,
                      kr_sys::WakeFd& wake, kr_rt::OnceSender<StartReport> report) {
  auto opened = kr_sys::x11::open_input(start.display);
  if (!opened) {
    (void)report.send(StartReport{nullptr, 0, opened.error().no_display, opened.error().message});
    return;
  }
  std::shared_ptr<kr_sys::x11::InputConnection> conn = std::move(*opened);
  auto timer = kr_sys::TickTimer::make();
  if (!timer) {
    (void)report.send(StartReport{nullptr, 0, false, fmt::format("no timer: {}", timer.error())});
    return;
  }
  const std::uint32_t window = conn->window();
  InputThread thread(std::move(start), std::move(commands), wake, conn, std::move(*timer));
  (void)report.send(StartReport{conn, window, false, {}});
  thread.run();
}

}  // namespace kr_input::x11
