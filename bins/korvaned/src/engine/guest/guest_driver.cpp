#include "engine/guest/guest_driver.hpp"

#include <fmt/format.h>
#include <cmath>
#include <limits>

#include "engine/guest/guest_notice.hpp"
#include "kr_core/gate/move_failed.hpp"

namespace korvaned::engine::guest {

namespace {

using kr_rt::log::Level;
namespace msg = kr_core::msg;

// Rounds half away from zero into an i32, saturating; not-a-number gives 0.
std::int32_t whole(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(r);
}

}  // namespace

void GuestDriver::process_events(GuestEvent event) {
  queue_.push_back(std::move(event));
  while (!queue_.empty()) {
    GuestEvent next = std::move(queue_.front());
    queue_.pop_front();
    now_ = clock_.now_ms();
    last_event_ms_ = now_;
    std::vector<GuestCommand> commands = decide(route_, next, now_);
    EventOutcome outcome;
    for (GuestCommand& command : commands) carry_out(command, outcome);
    if (outcome.worst) {
      queue_.push_back(event::InjectFailed{std::move(*outcome.worst)});
    } else if (outcome.typed && route_.state == RouteState::Active && route_.blocked) {
      queue_.push_back(event::InjectWorks{});
    }
  }
}

void GuestDriver::note_failure(InjectError error, EventOutcome& outcome) {
  if (!outcome.worst || error.kind > outcome.worst->kind) outcome.worst = std::move(error);
}

void GuestDriver::carry_out(GuestCommand& command, EventOutcome& outcome) {
  if (auto* s = std::get_if<command::Send>(&command)) return send(*s);
  if (auto* b = std::get_if<command::Begin>(&command)) return begin(*b);
  if (auto* l = std::get_if<command::Locks>(&command)) {
    auto done = injector_.set_locks(l->caps_lock, l->num_lock);
    if (!done) {
      outlets_.log(
          Level::info,
          fmt::format("Caps Lock and Num Lock could not be matched to the other computer: {}",
                      done.error()));
    }
    return;
  }
  if (auto* i = std::get_if<command::Inject>(&command)) return inject(i->event, outcome);
  if (auto* r = std::get_if<command::Repeat>(&command)) {
    auto done = injector_.repeat(r->usage);
    if (!done) return note_failure(std::move(done.error()), outcome);
    route_.last_injected = now_;
    outcome.typed = true;
    return;
  }
  if (std::holds_alternative<command::Flush>(command)) {
    route_.begin_flags.flushed = true;
    injector_.flush();
    return;
  }
  if (auto* w = std::get_if<command::WriteMonitor>(&command)) return write_monitor(w->input);
  if (auto* n = std::get_if<command::Notice>(&command)) return notice(*n);
}

void GuestDriver::send(const command::Send& s) {
  if (const auto* refusal = s.message.as<msg::Refusal>()) {
    std::string_view reason =
        kr_core::gate::refusal_sentence(static_cast<std::uint8_t>(refusal->reason));
    std::string name = outlets_.seat_name(s.to);
    outlets_.log(Level::info, refusal->detail.empty()
                                  ? fmt::format("refused {}'s keyboard and mouse: {}", name, reason)
                                  : fmt::format("refused {}'s keyboard and mouse: {} ({})", name,
                                                reason, refusal->detail));
  }
  if (auto error = outlets_.send(s.to, s.message)) {
    outlets_.log(Level::warn, fmt::format("a message to {} could not be sent: {}",
                                          outlets_.seat_name(s.to), *error));
  }
}

void GuestDriver::begin(const command::Begin& b) {
  if (!b.keyboard && !b.pointer) {
    queue_.push_back(event::Started{BeginFlags{false, false, false}});
    return;
  }
  route_.begin_flags = RouteFlags{b.pointer_accelerated, b.keyboard, b.pointer, false};
  route_.carry_x = 0.0;
  route_.carry_y = 0.0;
  auto result = injector_.begin(b.pointer_accelerated, b.keyboard, b.pointer);
  if (!result) {
    std::string sentence =
        fmt::format("this computer cannot type into itself now: {}", result.error());
    outlets_.log(Level::warn, sentence);
    outlets_.post(std::move(sentence),
                  kr_api::Said::make("input_inject_failed").with("why", result.error()),
                  std::nullopt, now_);
  }
  queue_.push_back(event::Started{std::move(result)});
}

void GuestDriver::inject(const InputEvent& event, EventOutcome& outcome) {
  InputEvent item = event;
  if (item.kind == InputEvent::Kind::Move && route_.pointer_scale != 1.0) {
    route_.carry_x += route_.pointer_scale * item.x;
    route_.carry_y += route_.pointer_scale * item.y;
    item.x = whole(route_.carry_x);
    item.y = whole(route_.carry_y);
    route_.carry_x -= item.x;
    route_.carry_y -= item.y;
  }
  auto done = injector_.inject(item);
  if (!done) return note_failure(std::move(done.error()), outcome);
  route_.last_injected = now_;
  ring_on_arrival();
  if (item.kind == InputEvent::Kind::Move && shake_.feed(now_, item.x, item.y)) {
    outlets_.show_ring(false);
  }
  if (item.kind == InputEvent::Kind::Move || item.kind == InputEvent::Kind::Scroll) {
    ++route_.pointer_moves;
  }
  if (item.kind == InputEvent::Kind::Move) outlets_.pointer_moved(item.x, item.y);
  if (item.kind == InputEvent::Kind::Key && item.down &&
      item.usage.page != kr_core::keys::kPageButton) {
    outcome.typed = true;
  }
}

void GuestDriver::ring_on_arrival() {
  if (route_.state == RouteState::Vacant) return;
  std::pair<SeatId, std::uint64_t> now_route{route_.seat, route_.epoch};
  if (ring_route_ == now_route) return;
  ring_route_ = std::move(now_route);
  shake_ = {};
  if (route_.pointer_on && !outlets_.crossed_at_edge(route_.seat, route_.epoch)) {
    outlets_.show_ring(true);
  }
}

void GuestDriver::write_monitor(std::uint8_t input) {
  if (!outlets_.monitor_input_known(input)) {
    outlets_.log(Level::warn,
                 fmt::format("the other computer asked for monitor input {}, which the monitor "
                             "config here does not know, so nothing was written (W-108)",
                             input));
    queue_.push_back(event::MonitorWritten{kWriteRefused});
    return;
  }
  outlets_.log(Level::info, fmt::format("writing monitor input {} for the other computer", input));
  outlets_.write_monitor(input);
}

void GuestDriver::notice(const command::Notice& n) {
  if (n.kind == NoticeKind::Blocked) {
    if (last_blocked_notice_ && now_ - *last_blocked_notice_ < kBlockedNoticeMs) return;
    last_blocked_notice_ = now_;
  }
  NoticeLine line = describe(n, outlets_.seat_name(n.seat));
  outlets_.log(line.level, line.sentence);
  bool tied = n.kind == NoticeKind::Left || n.kind == NoticeKind::Silent;
  if (line.said) {
    std::optional<kr_core::id::SeatId> seat;
    if (tied) seat = n.seat;
    outlets_.post(std::move(line.sentence), std::move(*line.said), seat, now_);
  } else {
    outlets_.withdraw(line.sentence);
  }
  if (n.kind == NoticeKind::Arrived) outlets_.withdraw_seat(n.seat);
}

}  // namespace korvaned::engine::guest
