#include "engine/move_outcome.hpp"

#include <fmt/format.h>

#include <array>

namespace korvaned::engine {

namespace {

using kr_core::gate::MoveFailed;
using kr_core::gate::RouteEnded;
using kr_rt::log::Level;
namespace note = kr_core::gate::note;

// Notice codes of the refusal reasons, in the program's order.
constexpr std::array<std::string_view, 9> kRefusalCodes = {
    "switch_peer_refused",     "switch_not_allowed",  "switch_panic_block",
    "switch_peer_busy",        "switch_peer_away",    "switch_peer_guarding",
    "switch_peer_cannot_type", "switch_peer_refused", "switch_peer_older",
};

std::string_view what_moves(bool keyboard, bool mouse) {
  if (keyboard && mouse) return "keyboard and mouse";
  return keyboard ? "the keyboard" : "the mouse";
}

std::string arrived_sentence(const kr_core::gate::Moved& moved, const std::string& seat) {
  if (!moved.keyboard && !moved.mouse) {
    return fmt::format("the monitor switch to {} was sent; keyboard and mouse stay here", seat);
  }
  std::string_view stays;
  if (moved.keyboard && !moved.mouse) stays = "; the mouse stays here";
  if (!moved.keyboard && moved.mouse) stays = "; the keyboard stays here";
  return fmt::format("{} {} on {} now{}{}", what_moves(moved.keyboard, moved.mouse),
                     moved.keyboard && moved.mouse ? "are" : "is", seat, stays,
                     moved.monitor ? ", and the monitor switch was sent" : "");
}

// Why a move failed, told here: a refusal's detail is the other computer's own words, so where
// it speaks of "this computer" it names that computer instead.
std::string failed_text(const MoveFailed& why, const std::string& seat) {
  constexpr std::string_view kItself = "this computer";
  if (why.kind() != MoveFailed::Kind::Refused || !why.text().starts_with(kItself)) {
    return why.message();
  }
  return MoveFailed::refused(why.reason(), seat + why.text().substr(kItself.size())).message();
}

OutcomeWords ended_words(const RouteEnded& why, const NameOf& name_of) {
  OutcomeWords w;
  switch (why.code()) {
    case RouteEnded::Code::PeerRestarted:
      w.sentence =
          fmt::format("keyboard and mouse are back on this computer because {}'s Korvane restarted",
                      name_of(why.seat()));
      break;
    case RouteEnded::Code::PeerLocked:
      w.sentence = fmt::format(
          "keyboard and mouse are back on this computer because {} shows its lock screen, a "
          "polkit prompt or another user's session, where no program can type: unlock it with "
          "its own keyboard",
          name_of(why.seat()));
      break;
    case RouteEnded::Code::PeerPaused:
      w.sentence = fmt::format(
          "keyboard and mouse are back on this computer because {} took no key for a second: a "
          "lock screen, a polkit prompt or an elevated window may be in front there; its log "
          "says which",
          name_of(why.seat()));
      break;
    default:
      w.sentence = fmt::format("keyboard and mouse are back on this computer {}", why.message());
  }
  bool asked =
      why.code() == RouteEnded::Code::AsAsked || why.code() == RouteEnded::Code::PanicChord;
  w.level = asked ? Level::info : Level::warn;
  if (auto code = route_ended_code(why)) {
    kr_api::Said said = kr_api::Said::make(*code);
    if (why.code() == RouteEnded::Code::PeerRestarted) {
      said = std::move(said).with("seat", name_of(why.seat()));
    }
    if (RouteEnded::carries_text(why.code())) said = std::move(said).with("why", why.text());
    w.said = std::move(said);
  }
  return w;
}

}  // namespace

std::string_view move_failed_code(const MoveFailed& why) {
  switch (why.kind()) {
    case MoveFailed::Kind::Busy:
      return "switch_busy";
    case MoveFailed::Kind::KeysHeld:
      return "switch_keys_held";
    case MoveFailed::Kind::Offline:
      return "switch_offline";
    case MoveFailed::Kind::NoAnswer:
      return "switch_no_answer";
    case MoveFailed::Kind::Refused:
      return why.reason() < kRefusalCodes.size() ? kRefusalCodes[why.reason()] : kRefusalCodes[0];
    case MoveFailed::Kind::CaptureFailed:
      return "switch_no_capture";
    case MoveFailed::Kind::MonitorNotSent:
      return "switch_monitor_not_sent";
    case MoveFailed::Kind::LinkLost:
      return "switch_link_lost";
    case MoveFailed::Kind::GaveUp:
      return "switch_given_up";
    case MoveFailed::Kind::Slept:
      return "switch_asleep";
  }
  return "switch_busy";
}

std::optional<std::string_view> route_ended_code(const RouteEnded& why) {
  switch (why.code()) {
    case RouteEnded::Code::AsAsked:
    case RouteEnded::Code::PanicChord:
      return std::nullopt;
    case RouteEnded::Code::PeerSilent:
      return "input_back_link_lost";
    case RouteEnded::Code::PeerRestarted:
      return "input_back_peer_restarted";
    case RouteEnded::Code::Stalled:
      return "input_back_lapsed";
    case RouteEnded::Code::CaptureStopped:
      return "input_back_capture_lost";
    case RouteEnded::Code::ScreenLocked:
      return "input_back_screen_locked";
    case RouteEnded::Code::PictureCeiling:
      return "input_back_ceiling";
    case RouteEnded::Code::StepFailed:
      return "input_back_failed";
    case RouteEnded::Code::PeerPanic:
      return "input_back_target_panic";
    case RouteEnded::Code::PeerStopping:
      return "input_back_target_stopping";
    case RouteEnded::Code::PeerLocked:
      return "input_back_target_locked";
    case RouteEnded::Code::PeerPaused:
      return "input_back_target_paused";
    case RouteEnded::Code::KeyNotSent:
      return "input_back_key_not_sent";
    case RouteEnded::Code::GoingToSleep:
      return "input_back_asleep";
    case RouteEnded::Code::Slept:
      return "input_back_slept";
  }
  return std::nullopt;
}

OutcomeWords outcome_words(const kr_core::gate::RouteNote& n, const kr_core::gate::MoveKeys& moves,
                           const NameOf& name_of) {
  OutcomeWords w;
  if (const auto* m = std::get_if<note::Moving>(&n)) {
    w.sentence = moves.keyboard || moves.mouse
                     ? fmt::format("moving {} to {}", what_moves(moves.keyboard, moves.mouse),
                                   name_of(m->seat))
                     : fmt::format("moving the monitor to {}", name_of(m->seat));
    w.opens_trace = true;
  } else if (const auto* a = std::get_if<note::Arrived>(&n)) {
    w.sentence = arrived_sentence(a->moved, name_of(a->seat));
  } else if (const auto* again = std::get_if<note::ArrivedAgain>(&n)) {
    w.sentence =
        fmt::format("{} answers again: keyboard and mouse are back on it", name_of(again->seat));
  } else if (const auto* f = std::get_if<note::Failed>(&n)) {
    std::string seat = name_of(f->seat);
    w.sentence =
        fmt::format("keyboard and mouse stayed on this computer: moving them to {} was refused, {}",
                    seat, failed_text(f->why, seat));
    w.level = Level::warn;
    kr_api::Said said = kr_api::Said::make(move_failed_code(f->why)).with("seat", seat);
    if (f->why.kind() == MoveFailed::Kind::CaptureFailed) {
      said = std::move(said).with("why", f->why.text());
    }
    w.said = std::move(said);
  } else if (const auto* r = std::get_if<note::ComingHome>(&n)) {
    w.sentence = r->seat
                     ? fmt::format("bringing keyboard and mouse home from {}", name_of(*r->seat))
                     : std::string("bringing keyboard and mouse home");
    w.opens_trace = true;
  } else if (const auto* h = std::get_if<note::Home>(&n)) {
    return ended_words(h->why, name_of);
  } else if (const auto* rc = std::get_if<note::Reconnecting>(&n)) {
    std::string seat = name_of(rc->seat);
    w.sentence = fmt::format(
        "{} stopped answering while it shows the picture: keys wait up to 5 seconds for it, "
        "then come home",
        seat);
    w.level = Level::warn;
    w.said = kr_api::Said::make("switch_reconnecting").with("seat", seat);
  } else if (std::holds_alternative<note::PressMonitorButton>(n)) {
    w.sentence = "if the monitor does not show this computer, press the monitor's own input button";
    w.level = Level::warn;
    w.said = kr_api::Said::make("monitor_press_button");
  } else if (std::holds_alternative<note::AlreadyHere>(n)) {
    w.sentence = "keyboard and mouse are already here";
  } else {
    const auto& off = std::get<note::CalledOff>(n);
    std::string seat = name_of(off.seat);
    w.sentence = fmt::format(
        "moving keyboard and mouse to {} was called off before they left: they are here", seat);
    w.said = kr_api::Said::make("switch_called_off").with("seat", seat);
  }
  return w;
}

}  // namespace korvaned::engine
