// The headset follow's decisions. The record's LettingGo state is both the check that the
// headset is connected here (a check pending) and the letting go that follows it.

#include "engine/headset/follow.hpp"

#include <fmt/format.h>

#include "kr_core/gate/word.hpp"

namespace korvaned::engine::headset {

namespace {

namespace hs = headset_state;
namespace ask = headset_ask;
namespace msg = kr_core::msg;
using kr_core::gate::add_ms;
using Outcome = kr_core::Result<std::string, std::string>;

constexpr std::string_view kNeverSaid = "it never said it connected it";

void append(HeadsetOutputs& to, HeadsetOutputs more) {
  for (HeadsetOutput& o : more) to.push_back(std::move(o));
}

bool checking(const HeadsetFollow& f) {
  return std::holds_alternative<hs::LettingGo>(f.state) && f.pending == ask::kCheck;
}

void say(HeadsetOutputs& out, std::uint8_t kind, const kr_core::id::SeatId& seat = {},
         std::string why = {}) {
  out.push_back(headset_out::Say{kind, seat, std::move(why)});
}

void tell(HeadsetOutputs& out, const HeadsetSeat& to, std::uint8_t reply, std::string detail) {
  out.push_back(headset_out::Send{to.seat, msg::HeadsetState{to.epoch, reply, std::move(detail)}});
}

void go_idle(HeadsetFollow& f, std::uint64_t now) {
  f.enter(hs::Idle{}, now, 0);
}

// HeadsetTake to the route's seat, which connects the headset from now.
void hand_to(HeadsetFollow& f, const HeadsetSeat& route, std::uint64_t now, HeadsetOutputs& out) {
  if (!f.address) return;
  say(out, 2, route.seat);
  out.push_back(headset_out::Send{route.seat, msg::HeadsetTake{route.epoch, *f.address}});
  f.enter(hs::SeatConnecting{route, false}, now, 0);
}

void connect_again(HeadsetFollow& f, std::uint64_t now) {
  const HeadsetSeat from = state_seat(f.state).value_or(f.holder.value_or(HeadsetSeat{}));
  f.enter(hs::ConnectingBack{from, std::nullopt, now}, now, 0);
}

void ask_for(HeadsetFollow& f, std::uint8_t kind, std::uint64_t now, HeadsetOutputs& out) {
  f.pending = kind;
  f.asked = now;
  out.push_back(headset_out::Ask{kind});
}

// The next instant the follow acts without being called for anything else.
void set_deadline(HeadsetFollow& f) {
  std::optional<std::uint64_t> due;
  auto take = [&](std::uint64_t t) {
    if (!due || t < *due) due = t;
  };
  if (f.pending) take(add_ms(f.asked, kHeadsetReplyMs));
  if (const auto* s = std::get_if<hs::SeatConnecting>(&f.state); s && !s->connected) {
    take(add_ms(f.since, kHeadsetSeatConnectMs));
  } else if (std::holds_alternative<hs::WaitingForSeat>(f.state)) {
    take(add_ms(f.since, kHeadsetReleaseMs));
  } else if (const auto* b = std::get_if<hs::ConnectingBack>(&f.state); b && !f.pending) {
    take(b->next_try);
  } else if (const auto* g = std::get_if<hs::ConnectingForSeat>(&f.state); g && !f.pending) {
    take(g->next_try);
  }
  f.deadline = due.value_or(0);
}

// A connect's failure within a window that began at `since`: tried again 2 s later while the
// window allows, else false.
template <class Connecting>
bool retry(HeadsetFollow& f, Connecting& c, std::uint64_t window, const std::string& why,
           std::uint64_t now) {
  const std::uint64_t end = add_ms(f.since, window);
  const std::uint64_t next = add_ms(now, kHeadsetRetryMs);
  if (next >= end) return false;
  c.last_try = why;
  c.next_try = next;
  return true;
}

std::string last_try(const std::optional<std::string>& t) {
  return t ? fmt::format(" (the last try: {})", *t) : std::string();
}

}  // namespace

HeadsetOutputs Follow::on_event(HeadsetFollow& f, std::uint8_t kind, const Outcome& result,
                                const HeadsetContext& c) {
  HeadsetOutputs out;
  const bool was_checking = checking(f);
  f.pending.reset();
  const std::uint64_t now = c.now;
  const std::optional<std::string> failed =
      result.ok() ? std::nullopt : std::optional<std::string>(result.error());

  if (const auto* l = std::get_if<hs::LettingGo>(&f.state); l && was_checking) {
    if (kind != ask::kCheck) return out;
    const HeadsetSeat route = l->for_seat;
    std::optional<std::string> why = failed;
    if (!why && result.value() != kHeadsetConnectedHere &&
        result.value() != kHeadsetNotConnectedHere) {
      why = fmt::format("the Bluetooth thread answered \"{}\"", result.value());
    }
    if (why) {
      say(out, 7, {}, *why);
      go_idle(f, now);
    } else if (result.value() == kHeadsetNotConnectedHere) {
      say(out, 0, route.seat);
      go_idle(f, now);
    } else if (c.holder != route) {
      // The keyboard came home, or went on, while the check ran.
      go_idle(f, now);
    } else if (c.holder_takes.value_or(false)) {
      f.enter(hs::LettingGo{route}, now, 0);
    } else {
      say(out, 1, route.seat);
      go_idle(f, now);
    }
  } else if (const auto* l = std::get_if<hs::LettingGo>(&f.state)) {
    if (kind != ask::kLetGo) return out;
    if (failed) {
      say(out, 8, {}, *failed);
      connect_again(f, now);
    } else if (c.holder == l->for_seat) {
      hand_to(f, l->for_seat, now, out);
    } else {
      connect_again(f, now);
    }
  } else if (auto* b = std::get_if<hs::ConnectingBack>(&f.state)) {
    if (kind != ask::kConnect) return out;
    if (!failed) {
      say(out, 5);
      go_idle(f, now);
    } else if (!retry(f, *b, kHeadsetIdleMs, *failed, now)) {
      say(out, 6, {}, *failed);
      go_idle(f, now);
    }
  } else if (auto* g = std::get_if<hs::ConnectingForSeat>(&f.state)) {
    if (kind != ask::kConnect) return out;
    const HeadsetSeat guest = g->for_seat;
    if (!failed) {
      say(out, 9, guest.seat);
      tell(out, guest, headset_reply::kConnected, {});
      f.enter(hs::ConnectedForSeat{guest}, now, 0);
    } else if (!retry(f, *g, kHeadsetTakeMs, *failed, now)) {
      say(out, 10, guest.seat, *failed);
      tell(out, guest, headset_reply::kNotTaken, *failed);
      go_idle(f, now);
    }
  } else if (const auto* back = std::get_if<hs::LettingGoBack>(&f.state)) {
    if (kind != ask::kLetGo) return out;
    const HeadsetSeat guest = back->for_seat;
    if (failed) {
      say(out, 8, {}, *failed);
    } else {
      say(out, 12, guest.seat);
    }
    tell(out, guest, headset_reply::kLetGo, failed.value_or(std::string()));
    go_idle(f, now);
  }
  set_deadline(f);
  return out;
}

HeadsetOutputs Follow::on_peer_message(HeadsetFollow& f, const HeadsetContext& c) {
  return step(f, c);
}

HeadsetOutputs Follow::step(HeadsetFollow& f, const HeadsetContext& c) {
  HeadsetOutputs out;
  if (!f.address) return out;
  const std::uint64_t now = c.now;
  // A request the Bluetooth thread never answers takes its failure path.
  if (f.pending && now >= add_ms(f.asked, kHeadsetReplyMs)) {
    append(out, on_event(f, *f.pending,
                         kr_core::Err{fmt::format("the Bluetooth thread did not answer within {} s",
                                                  kHeadsetReplyMs / 1000)},
                         c));
  }

  bool check = false;
  if (std::holds_alternative<hs::Idle>(f.state)) {
    if (c.holder && c.holder != f.holder) {
      f.holder = c.holder;
      f.enter(hs::LettingGo{*c.holder}, now, 0);
      check = true;
    }
  } else if (const auto* s = std::get_if<hs::SeatConnecting>(&f.state)) {
    if (c.holder != s->for_seat) {
      f.enter(hs::WaitingForSeat{s->for_seat}, now, 0);
    } else if (!s->connected && now >= add_ms(f.since, kHeadsetSeatConnectMs)) {
      say(out, 4, s->for_seat.seat, std::string(kNeverSaid));
      connect_again(f, now);
    }
  } else if (std::holds_alternative<hs::WaitingForSeat>(f.state)) {
    if (now >= add_ms(f.since, kHeadsetReleaseMs)) append(out, reset(f, c));
  } else if (std::holds_alternative<hs::ConnectingBack>(f.state)) {
    if (c.holder && !f.pending && c.holder != f.holder) {
      f.holder = c.holder;
      if (c.holder_takes.value_or(false)) {
        hand_to(f, *c.holder, now, out);
      } else {
        say(out, 1, c.holder->seat);
      }
    }
  } else if (const std::optional<HeadsetSeat> guest = state_seat(f.state);
             std::holds_alternative<hs::ConnectingForSeat>(f.state) ||
             std::holds_alternative<hs::ConnectedForSeat>(f.state)) {
    if (c.guest != guest) f.enter(hs::LettingGoBack{*guest}, now, 0);
  }

  if (!f.pending) {
    if (std::holds_alternative<hs::LettingGo>(f.state)) {
      ask_for(f, check ? ask::kCheck : ask::kLetGo, now, out);
    } else if (std::holds_alternative<hs::LettingGoBack>(f.state)) {
      ask_for(f, ask::kLetGo, now, out);
    } else if (const auto* b = std::get_if<hs::ConnectingBack>(&f.state); b && now >= b->next_try) {
      ask_for(f, ask::kConnect, now, out);
    } else if (const auto* g = std::get_if<hs::ConnectingForSeat>(&f.state);
               g && now >= g->next_try) {
      ask_for(f, ask::kConnect, now, out);
    }
  }
  set_deadline(f);
  return out;
}

HeadsetOutputs Follow::reset(HeadsetFollow& f, const HeadsetContext& c) {
  HeadsetOutputs out;
  if (!f.address) return out;
  if (c.holder && c.holder_takes.value_or(false) && c.holder != f.holder) {
    f.holder = c.holder;
    hand_to(f, *c.holder, c.now, out);
  } else {
    connect_again(f, c.now);
  }
  set_deadline(f);
  return out;
}

std::optional<std::string> Follow::describe(
    const HeadsetFollow& f,
    const std::function<std::string(const kr_core::id::SeatId&)>& seat_name) const {
  if (!f.address) return std::nullopt;
  const std::optional<HeadsetSeat> seat = state_seat(f.state);
  const std::string name = seat ? seat_name(seat->seat) : std::string();
  if (std::holds_alternative<hs::Idle>(f.state)) {
    return fmt::format(
        "the headset {} follows the keyboard from this computer when it is connected here",
        f.address->to_text());
  }
  if (std::holds_alternative<hs::LettingGo>(f.state)) {
    return fmt::format("the headset is being let go here for {}", name);
  }
  if (const auto* s = std::get_if<hs::SeatConnecting>(&f.state)) {
    return s->connected ? fmt::format("the headset is connected to {}", name)
                        : fmt::format("{} is connecting the headset", name);
  }
  if (std::holds_alternative<hs::WaitingForSeat>(f.state)) {
    return fmt::format("waiting for {} to let the headset go", name);
  }
  if (const auto* b = std::get_if<hs::ConnectingBack>(&f.state)) {
    return "the headset is being connected here again" + last_try(b->last_try);
  }
  if (const auto* g = std::get_if<hs::ConnectingForSeat>(&f.state)) {
    return fmt::format("the headset is being connected here for {}'s keyboard{}", name,
                       last_try(g->last_try));
  }
  if (std::holds_alternative<hs::ConnectedForSeat>(f.state)) {
    return fmt::format("the headset is connected here, for {}'s keyboard", name);
  }
  return fmt::format("the headset is being let go, back to {}", name);
}

}  // namespace korvaned::engine::headset
