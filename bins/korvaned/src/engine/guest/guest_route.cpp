#include "engine/guest/guest_route.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "kr_core/gate/word.hpp"

namespace korvaned::engine::guest {

namespace {

namespace msg = kr_core::msg;
namespace keys = kr_core::keys;
using kr_core::gate::add_ms;
using kr_core::guest::release_class;
using kr_core::guest::ReleaseClass;

// Pointer-mode items: ending mode 1 or 2 (the values release_all uses too) and starting them.
constexpr std::uint8_t kEndModeOne = 1;
constexpr std::uint8_t kEndModeTwo = 3;
constexpr std::uint8_t kStartModeOne = 0;
constexpr std::uint8_t kStartModeTwo = 2;
constexpr std::uint16_t kFirstModifier = 0xE0;
constexpr std::uint16_t kLastModifier = 0xE7;
constexpr std::uint64_t kMsPerSecond = 1000;
constexpr std::uint64_t kMsPerMinute = 60000;
constexpr std::uint64_t kSecondsPerMinute = 60;

// Power, sleep and wake keys never reach this computer from another one.
bool never_injected(keys::Usage u) {
  if (u.page == keys::kPageDesktop) return u.id >= 129 && u.id <= 131;
  if (u.page == keys::kPageConsumer) return u.id == 48 || u.id == 50 || u.id == 52;
  if (u.page == keys::kPageKeyboard) return u.id == 102;
  return false;
}

bool is_modifier(keys::Usage u) {
  return u.page == keys::kPageKeyboard && u.id >= kFirstModifier && u.id <= kLastModifier;
}

// Sequence numbers wrap: `seq` is newer when it is ahead by less than half the range.
bool newer(std::uint32_t seq, std::uint32_t last) {
  return static_cast<std::int32_t>(seq - last) > 0;
}

std::uint32_t low32(std::uint64_t epoch) {
  return static_cast<std::uint32_t>(epoch);
}

class Decider {
 public:
  Decider(GuestRoute& route, std::uint64_t now) : r_(route), now_(now) {}

  std::vector<GuestCommand> run(const GuestEvent& event) {
    std::erase_if(r_.blocks, [&](const PanicBlock& b) { return b.until <= now_; });
    std::visit([&](const auto& e) { on(e); }, event);
    return std::move(out_);
  }

 private:
  bool live() const { return r_.state != RouteState::Vacant; }
  bool matches(const SeatId& sender, std::uint64_t epoch) const {
    return live() && sender == r_.seat && epoch == r_.epoch;
  }
  bool matches32(const SeatId& sender, std::uint32_t epoch) const {
    return live() && sender == r_.seat && epoch == low32(r_.epoch);
  }

  void send(const SeatId& to, msg::ControlMessage m) {
    out_.push_back(command::Send{to, std::move(m)});
  }
  void refuse(const SeatId& to, std::uint64_t epoch, msg::RefusalReason reason,
              std::string detail = {}) {
    send(to, msg::Refusal{epoch, reason, std::move(detail)});
  }
  void notice(command::Notice n) { out_.push_back(std::move(n)); }
  void inject(const InputEvent& e) { out_.push_back(command::Inject{e}); }

  void hold() {
    r_.release_all(out_);
    r_.state = RouteState::Held;
    r_.deadline = now_;
    notice(command::Notice::of(NoticeKind::Silent, r_.seat));
  }

  // Injects the items of a pointer change; a pointer mode left on is ended by release_all.
  void inject_pointer(const std::vector<InputEvent>& items, std::uint8_t mode) {
    for (const InputEvent& e : items) inject(e);
    if (mode == 0) {
      r_.held.pending_pointer.reset();
    } else {
      r_.held.pending_pointer = mode;
    }
  }

  void on(const event::Prepare& p) {
    if (p.unknown_devices != 0) {
      return refuse(p.sender, p.epoch, msg::RefusalReason::UnknownDevice,
                    fmt::format("device bits {:#x}", p.unknown_devices));
    }
    auto block = std::find_if(r_.blocks.begin(), r_.blocks.end(),
                              [&](const PanicBlock& b) { return b.seat == p.sender; });
    if (block != r_.blocks.end()) {
      return refuse(p.sender, p.epoch, msg::RefusalReason::PanicBlock,
                    panic_block_detail(block->until - now_));
    }
    if (p.keyboard && !p.keyboard_granted) {
      return refuse(p.sender, p.epoch, msg::RefusalReason::NotAllowed,
                    "the keyboard is not allowed");
    }
    if (p.pointer && !p.pointer_granted) {
      return refuse(p.sender, p.epoch, msg::RefusalReason::NotAllowed, "the mouse is not allowed");
    }
    if (!p.keyboard && !p.pointer && (!p.monitor || !p.monitor_granted)) {
      return refuse(p.sender, p.epoch, msg::RefusalReason::NotAllowed,
                    "a switch of the monitor alone, and the monitor is not allowed");
    }
    if (p.own_keyboard == 1) return refuse(p.sender, p.epoch, msg::RefusalReason::KeyboardAway);
    if (p.own_keyboard >= 2) return refuse(p.sender, p.epoch, msg::RefusalReason::KeysHeldBack);
    if (live()) {
      if (r_.seat != p.sender) return refuse(p.sender, p.epoch, msg::RefusalReason::Busy);
      r_.release_all(out_);
    }
    r_.keyboard_on = p.keyboard;
    r_.pointer_on = p.pointer;
    r_.monitor_allowed = p.monitor_granted;
    r_.give_back = p.monitor_granted && p.home_input.has_value();
    r_.home_input = p.home_input.value_or(0);
    r_.monitor_written = false;
    r_.blocked = false;
    r_.state = RouteState::Preparing;
    r_.epoch = p.epoch;
    r_.seat = p.sender;
    r_.deadline = add_ms(now_, kPrepareMs);
    out_.push_back(command::Begin{p.pointer_accelerated, p.keyboard, p.pointer});
  }

  void on(const event::Started& s) {
    if (r_.state != RouteState::Preparing) return;
    if (s.result.ok()) {
      const BeginFlags& f = s.result.value();
      send(r_.seat, msg::Ready{r_.epoch, f.repeat_needed, f.lock_screen, f.hi_res_scroll});
      r_.state = RouteState::Waiting;
      r_.deadline = add_ms(now_, kWaitActivateMs);
      return;
    }
    refuse(r_.seat, r_.epoch, msg::RefusalReason::CannotType, s.result.error());
    r_.end(EndReason::CannotType, now_, out_);
  }

  void on(const event::Peer& p) {
    if (live() && p.sender == r_.seat) r_.last_heard = now_;
    const msg::ControlMessage& m = p.message;
    if (const auto* a = m.as<msg::Activate>()) return activate(p.sender, *a);
    if (const auto* rel = m.as<msg::Release>()) {
      if (matches(p.sender, rel->epoch)) {
        r_.release_all(out_);
        r_.end(EndReason::HostEnded, now_, out_);
      }
      return send(p.sender, msg::Released{rel->epoch});
    }
    if (const auto* ab = m.as<msg::Abort>()) {
      if (matches(p.sender, ab->epoch)) {
        r_.release_all(out_);
        r_.end(EndReason::HostAborted, now_, out_);
      }
      return;
    }
    if (const auto* w = m.as<msg::PanelWrite>()) return panel_write(p.sender, *w);
    if (const auto* g = m.as<msg::Gesture>()) {
      if (r_.state == RouteState::Active && matches(p.sender, g->epoch) && r_.pointer_on) {
        inject(InputEvent::gesture(g->gesture));
      }
    }
  }

  void activate(const SeatId& sender, const msg::Activate& a) {
    bool match = matches(sender, a.epoch);
    if (match && r_.state == RouteState::Waiting) {
      r_.last_seq = 0;
      r_.last_x = r_.last_y = 0;
      r_.last_pointer_seq = 0;
      r_.last_wheel_x = r_.last_wheel_y = 0;
      r_.last_mode = 0;
      if (r_.keyboard_on) out_.push_back(command::Locks{a.caps_lock, a.num_lock});
    }
    if (match && (r_.state == RouteState::Waiting || r_.state == RouteState::Held)) {
      r_.state = RouteState::Active;
      r_.last_heard = now_;
      r_.blocked = false;
      send(sender, msg::Active{a.epoch});
      return notice(command::Notice::of(NoticeKind::Arrived, r_.seat));
    }
    if (match && r_.state == RouteState::Active) return send(sender, msg::Active{a.epoch});
    refuse(sender, a.epoch, msg::RefusalReason::NotReady);
  }

  void write_for(const SeatId& sender, std::uint64_t epoch, std::uint8_t code) {
    r_.pending_write = GuestRoute::PendingWrite{sender, epoch};
    out_.push_back(command::WriteMonitor{code});
  }

  void panel_write(const SeatId& sender, const msg::PanelWrite& w) {
    auto answer = [&](std::uint8_t outcome) { send(sender, msg::PanelWritten{w.epoch, outcome}); };
    if (matches(sender, w.epoch)) {
      if (!r_.monitor_allowed) return answer(kWriteRefused);
      if (r_.monitor_written) return answer(kWriteDone);
      r_.monitor_written = true;
      return write_for(sender, w.epoch, w.code);
    }
    if (r_.ended && r_.ended->seat == sender && r_.ended->epoch == w.epoch &&
        r_.ended->monitor_allowed) {
      if (r_.ended->monitor_written) return answer(kWriteDone);
      if (now_ - r_.ended->at < kLateWriteMs) {
        r_.ended->monitor_written = true;
        return write_for(sender, w.epoch, w.code);
      }
    }
    answer(kWriteRefused);
  }

  void on(const event::KeyRecord& k) {
    if (r_.state != RouteState::Active || !matches32(k.sender, k.epoch)) return;
    r_.last_heard = now_;
    bool button = k.usage.page == keys::kPageButton;
    if (button ? !r_.pointer_on : !r_.keyboard_on) return;
    if (never_injected(k.usage)) return;
    if (newer(k.seq, r_.last_seq)) {
      std::int32_t dx = step_between(k.x, r_.last_x, kMaxStepMotion);
      std::int32_t dy = step_between(k.y, r_.last_y, kMaxStepMotion);
      r_.last_seq = k.seq;
      r_.last_x = k.x;
      r_.last_y = k.y;
      if (r_.pointer_on) {
        inject_pointer(pointer_delta_events(dx, dy, 0, 0, r_.last_mode, r_.last_mode),
                       r_.last_mode);
      }
    }
    if (k.down) {
      auto& held = r_.held.held;
      if (std::find(held.begin(), held.end(), k.usage) != held.end()) return;
      r_.held.press(k.usage);
      if (!button) {
        r_.last_key_down = now_;
        if (r_.repeat_interval && !is_modifier(k.usage)) {
          r_.repeat_pending = true;
          r_.repeat_key = k.usage;
          r_.repeat_next = add_ms(now_, r_.repeat_delay);
        }
      }
      return inject(InputEvent::key(true, k.usage));
    }
    if (!r_.held.lift(k.usage)) return;
    if (r_.repeat_pending && r_.repeat_key == k.usage) r_.repeat_pending = false;
    inject(InputEvent::key(false, k.usage));
  }

  void on(const event::PointerState& p) {
    if (r_.state != RouteState::Active || !matches32(p.sender, p.epoch) || !r_.pointer_on) return;
    r_.last_heard = now_;
    if (!newer(p.seq, r_.last_pointer_seq)) return;
    r_.last_pointer_seq = p.seq;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    if (newer(p.seq, r_.last_seq)) {
      dx = step_between(p.x, r_.last_x, kMaxStepMotion);
      dy = step_between(p.y, r_.last_y, kMaxStepMotion);
      r_.last_seq = p.seq;
      r_.last_x = p.x;
      r_.last_y = p.y;
    }
    std::int32_t wx = step_between(p.wheel_x, r_.last_wheel_x, kMaxStepWheel);
    std::int32_t wy = step_between(p.wheel_y, r_.last_wheel_y, kMaxStepWheel);
    r_.last_wheel_x = p.wheel_x;
    r_.last_wheel_y = p.wheel_y;
    std::uint8_t mode = p.mode == 1 || p.mode == 2 ? p.mode : 0;
    std::uint8_t before = r_.last_mode;
    r_.last_mode = mode;
    inject_pointer(pointer_delta_events(dx, dy, wx, wy, mode, before), mode);
  }

  void on(const event::Lease& l) {
    if (matches32(l.sender, l.epoch)) r_.last_heard = now_;
  }

  void on(const event::LinkDown& d) {
    if (!live() || d.sender != r_.seat) return;
    if (r_.state == RouteState::Active) return hold();
    if (r_.state == RouteState::Preparing || r_.state == RouteState::Waiting) {
      r_.end(EndReason::HostSilent, now_, out_);
    }
  }

  void on(const event::Panic&) {
    if (!live()) return;
    r_.release_all(out_);
    send(r_.seat, msg::Abort{r_.epoch, msg::AbortReason::TargetPanic});
    std::uint64_t until = add_ms(now_, kPanicBlockMs);
    r_.blocks.push_back({r_.seat, until});
    notice(command::Notice::of(NoticeKind::PanicBlock, r_.seat));
    r_.end(EndReason::Panic, now_, out_);
  }

  void on(const event::InjectFailed& f) {
    if (r_.state != RouteState::Active) return;
    r_.release_all(out_);
    switch (f.error.kind) {
      case InjectClass::Blocked:
        r_.blocked = true;
        return notice(command::Notice::of(NoticeKind::Blocked, r_.seat).with_text(f.error.text));
      case InjectClass::NobodyTypes:
        send(r_.seat, msg::Abort{r_.epoch, msg::AbortReason::Locked});
        notice(command::Notice::of(NoticeKind::NobodyTypes, r_.seat).with_text(f.error.text));
        return r_.end(EndReason::NobodyTypes, now_, out_);
      case InjectClass::Other:
        send(r_.seat, msg::Abort{r_.epoch, msg::AbortReason::Failed});
        notice(command::Notice::of(NoticeKind::TypingLost, r_.seat).with_text(f.error.text));
        return r_.end(EndReason::CannotType, now_, out_);
    }
  }

  void on(const event::InjectWorks&) {
    if (r_.state != RouteState::Active || !r_.blocked) return;
    r_.blocked = false;
    notice(command::Notice::of(NoticeKind::Unblocked, r_.seat));
  }

  void on(const event::MonitorWritten& w) {
    if (!r_.pending_write) return;
    GuestRoute::PendingWrite pending = *r_.pending_write;
    r_.pending_write.reset();
    send(pending.seat, msg::PanelWritten{pending.epoch, w.outcome});
  }

  void going(EndReason reason) {
    if (!live()) return;
    r_.release_all(out_);
    send(r_.seat, msg::Abort{r_.epoch, msg::AbortReason::Stopping});
    r_.end(reason, now_, out_);
  }
  void on(const event::GoingAway&) { going(EndReason::GoingAway); }
  void on(const event::Slept&) { going(EndReason::Slept); }

  void on(const event::Tick&) {
    switch (r_.state) {
      case RouteState::Vacant:
        return;
      case RouteState::Preparing:
      case RouteState::Waiting:
        if (now_ >= r_.deadline) r_.end(EndReason::Deadline, now_, out_);
        return;
      case RouteState::Active:
        return tick_active();
      case RouteState::Held:
        return tick_held();
    }
  }

  void tick_active() {
    if (now_ >= add_ms(r_.last_heard, kSilentMs)) return hold();
    bool quiet = now_ - std::min(now_, r_.last_heard) >= kKeyQuietMs;
    if (!r_.repeat_interval && quiet) {
      auto& held = r_.held.held;
      std::vector<keys::Usage> keep;
      for (keys::Usage u : held) {
        if (release_class(u) == ReleaseClass::Ordinary) {
          inject(InputEvent::key(false, u));
        } else {
          keep.push_back(u);
        }
      }
      held = std::move(keep);
    }
    if (r_.repeat_pending && r_.repeat_interval && now_ >= r_.repeat_next) {
      if (!quiet) out_.push_back(command::Repeat{r_.repeat_key});
      r_.repeat_next = add_ms(now_, *r_.repeat_interval);
    }
  }

  void tick_held() {
    std::uint64_t at =
        std::max(add_ms(r_.deadline, kHeldAfterHoldMs), add_ms(r_.last_heard, kHeldAfterSilenceMs));
    if (now_ < at) return;
    if (r_.give_back && !r_.monitor_written) {
      r_.monitor_written = true;
      out_.push_back(command::WriteMonitor{r_.home_input});
      notice(command::Notice::of(NoticeKind::PictureBack, r_.seat).with_input(r_.home_input));
    }
    r_.end(EndReason::HostSilent, now_, out_);
  }

  GuestRoute& r_;
  std::uint64_t now_;
  std::vector<GuestCommand> out_;
};

}  // namespace

std::optional<std::uint64_t> GuestRoute::next_deadline() const {
  switch (state) {
    case RouteState::Vacant:
      return std::nullopt;
    case RouteState::Preparing:
    case RouteState::Waiting:
      return deadline;
    case RouteState::Active: {
      std::uint64_t at = add_ms(last_heard, kSilentMs);
      if (repeat_pending) at = std::min(at, repeat_next);
      bool ordinary_held = std::any_of(held.held.begin(), held.held.end(), [](keys::Usage u) {
        return release_class(u) == ReleaseClass::Ordinary;
      });
      if (!repeat_interval && ordinary_held) at = std::min(at, add_ms(last_heard, kKeyQuietMs));
      return at;
    }
    case RouteState::Held:
      return std::max(add_ms(deadline, kHeldAfterHoldMs), add_ms(last_heard, kHeldAfterSilenceMs));
  }
  return std::nullopt;
}

void GuestRoute::release_all(std::vector<GuestCommand>& out) {
  std::vector<kr_core::guest::GuestCommand> items;
  kr_core::guest::release_all(held, items);
  for (const auto& item : items) {
    if (const auto* up = std::get_if<kr_core::guest::KeyUp>(&item)) {
      out.push_back(command::Inject{InputEvent::key(false, up->usage)});
    } else if (const auto* p = std::get_if<kr_core::guest::PointerItem>(&item)) {
      out.push_back(command::Inject{InputEvent::pointer_mode(static_cast<std::uint8_t>(p->value))});
    }
  }
  repeat_pending = false;
}

void GuestRoute::end(EndReason reason, std::uint64_t now, std::vector<GuestCommand>& out) {
  if (state == RouteState::Vacant) return;
  release_all(out);
  ended = EndedRoute{seat, epoch, now, monitor_allowed, monitor_written};
  state = RouteState::Vacant;
  out.push_back(command::Flush{});
  out.push_back(command::Notice::of(NoticeKind::Left, seat).with_reason(reason));
}

std::vector<GuestCommand> decide(GuestRoute& route, const GuestEvent& event, std::uint64_t now) {
  return Decider(route, now).run(event);
}

std::int32_t step_between(std::int32_t total, std::int32_t last, std::int32_t limit) {
  // The sender's totals wrap, so the change is taken modulo 2^32.
  auto change = static_cast<std::int32_t>(static_cast<std::uint32_t>(total) -
                                          static_cast<std::uint32_t>(last));
  return std::clamp(change, -limit, limit);
}

std::vector<InputEvent> pointer_delta_events(std::int32_t dx, std::int32_t dy, std::int32_t wheel_x,
                                             std::int32_t wheel_y, std::uint8_t mode,
                                             std::uint8_t previous) {
  std::vector<InputEvent> out;
  if (dx != 0 || dy != 0) out.push_back(InputEvent::move(dx, dy));
  if (wheel_y != 0) out.push_back(InputEvent::scroll(0, wheel_y));
  if (wheel_x != 0) out.push_back(InputEvent::scroll(wheel_x, 0));
  if (mode != previous) {
    if (previous == 1) out.push_back(InputEvent::pointer_mode(kEndModeOne));
    if (previous == 2) out.push_back(InputEvent::pointer_mode(kEndModeTwo));
    if (mode == 1) out.push_back(InputEvent::pointer_mode(kStartModeOne));
    if (mode == 2) out.push_back(InputEvent::pointer_mode(kStartModeTwo));
  }
  return out;
}

std::string panic_block_detail(std::uint64_t left_ms) {
  std::uint64_t seconds = left_ms / kMsPerSecond;
  std::uint64_t minutes = left_ms / kMsPerMinute + (seconds % kSecondsPerMinute != 0 ? 1 : 0);
  if (left_ms < kMsPerMinute) {
    return fmt::format("for about {} more seconds", std::max<std::uint64_t>(seconds, 1));
  }
  if (minutes == 1) return "for about 1 more minute";
  return fmt::format("for about {} more minutes", minutes);
}

}  // namespace korvaned::engine::guest
