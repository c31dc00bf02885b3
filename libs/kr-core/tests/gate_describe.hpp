#pragma once

// Readable forms of gate events, commands and phases for test failure messages.

#include <string>
#include <vector>

#include "kr_core/gate.hpp"
#include "kr_core/overload.hpp"

namespace gate_test {

using namespace kr_core::gate;

using kr_core::Overload;

inline std::string b(bool v) {
  return v ? "1" : "0";
}
inline std::string n(std::uint64_t v) {
  return std::to_string(v);
}
inline std::string seat_text(const kr_core::id::SeatId& s) {
  return "#" + n(s.bytes()[0]);
}
inline std::string seat_text(const std::optional<kr_core::id::SeatId>& s) {
  return s ? seat_text(*s) : "-";
}

inline std::string describe(const Move& m) {
  return "Move{" + seat_text(m.seat) + " kb" + b(m.keyboard) + " mouse" + b(m.mouse) +
         (m.settle ? " settle" + n(m.settle->ms_capped(UINT64_MAX)) : "") + " mode" +
         n(m.monitor_mode) + "}";
}

inline std::string describe(const OutMessage& m) {
  return std::visit(
      Overload{
          [](const out::Prepare& p) {
            return "Prepare{" + n(p.epoch) + " kb" + b(p.keyboard) + " mouse" + b(p.mouse) +
                   " mon" + b(p.monitor) + " acc" + b(p.pointer_accelerated) + "}";
          },
          [](const out::Activate& p) {
            return "Activate{" + n(p.epoch) + " caps" + n(p.lock_keys.caps_lock) + " num" +
                   n(p.lock_keys.num_lock) + "}";
          },
          [](const out::Release& p) { return "Release{" + n(p.epoch) + "}"; },
          [](const out::Abort& p) { return "Abort{" + n(p.epoch) + " r" + n(p.reason) + "}"; },
          [](const out::PanelWrite& p) {
            return "PanelWrite{" + n(p.epoch) + " code" + n(p.code) + "}";
          },
      },
      m);
}

inline std::string describe(const RouteNote& note) {
  return std::visit(
      Overload{
          [](const note::Moving& x) { return "Moving{" + seat_text(x.seat) + "}"; },
          [](const note::Arrived& x) {
            return "Arrived{" + seat_text(x.seat) + " " + b(x.moved.keyboard) + b(x.moved.mouse) +
                   b(x.moved.monitor) + "}";
          },
          [](const note::ArrivedAgain& x) {
            return "ArrivedAgain{" + seat_text(x.seat) + " " + b(x.moved.keyboard) +
                   b(x.moved.mouse) + b(x.moved.monitor) + "}";
          },
          [](const note::Failed& x) {
            return "Failed{" + x.why.message() + " " + seat_text(x.seat) + "}";
          },
          [](const note::ComingHome& x) { return "ComingHome{" + seat_text(x.seat) + "}"; },
          [](const note::Home& x) { return "Home{" + x.why.message() + "}"; },
          [](const note::Reconnecting& x) { return "Reconnecting{" + seat_text(x.seat) + "}"; },
          [](const note::PressMonitorButton&) { return std::string("PressMonitorButton"); },
          [](const note::AlreadyHere&) { return std::string("AlreadyHere"); },
          [](const note::CalledOff& x) { return "CalledOff{" + seat_text(x.seat) + "}"; },
      },
      note);
}

inline std::string describe(const GateCommand& c) {
  return std::visit(
      Overload{
          [](const command::Send& x) {
            return "Send " + describe(x.message) + " to " + seat_text(x.to);
          },
          [](const command::CheckKeys&) { return std::string("CheckKeys"); },
          [](const command::Route& x) {
            return "Route{step" + n(static_cast<int>(x.step)) + " guard" + b(x.guard) + " " +
                   seat_text(x.seat) + "}";
          },
          [](const command::RenewLease&) { return std::string("RenewLease"); },
          [](const command::BeginCapture& x) {
            return "BeginCapture{" + b(x.pointer_accelerated) + b(x.keyboard) + b(x.mouse) + "}";
          },
          [](const command::EndCapture& x) { return "EndCapture{" + b(x.guard) + "}"; },
          [](const command::WriteMonitor& x) {
            return "WriteMonitor{" + n(x.write_id) + " code" + n(x.code) + "}";
          },
          [](const command::Note& x) { return "Note " + describe(x.note); },
      },
      c);
}

inline std::string describe(const std::vector<GateCommand>& list) {
  std::string out = "[";
  for (const auto& c : list) out += "\n  " + describe(c);
  return out + "\n]";
}

inline std::string describe(const GatePhase& p) {
  return std::visit(
      Overload{
          [](const phase::Idle&) { return std::string("Idle"); },
          [](const phase::CheckingKeys& x) {
            return "CheckingKeys{" + describe(x.move) + " give_up" + n(x.give_up_at) + " recheck" +
                   n(x.recheck_at) + "}";
          },
          [](const phase::AwaitingReady& x) {
            return "AwaitingReady{" + describe(x.move) + " dl" + n(x.deadline) + " acc" +
                   b(x.pointer_accelerated) + "}";
          },
          [](const phase::StartingCapture& x) {
            return "StartingCapture{" + describe(x.move) + " dl" + n(x.deadline) + "}";
          },
          [](const phase::WritingMonitor& x) {
            return "WritingMonitor{" + describe(x.move) + " dl" + n(x.deadline) + "}";
          },
          [](const phase::Settling& x) {
            return "Settling{" + describe(x.move) + " until" + n(x.until) + "}";
          },
          [](const phase::Activating& x) {
            return "Activating{" + describe(x.move) + " dl" + n(x.deadline) + " again" +
                   b(x.again) + "}";
          },
          [](const phase::Forwarding& x) { return "Forwarding{" + describe(x.move) + "}"; },
          [](const phase::Reconnecting& x) {
            return "Reconnecting{" + describe(x.move) + " dl" + n(x.deadline) + "}";
          },
          [](const phase::Returning& x) {
            return "Returning{stage" + n(static_cast<int>(x.stage)) + " dl" + n(x.deadline) +
                   " settle" + n(x.settle_ms) + " why '" + x.reason.message() + "' queued " +
                   (x.queued ? describe(*x.queued) : "-") + " seat" + seat_text(x.seat) +
                   " peer_dl" + n(x.peer_deadline) + " peer_done" + b(x.peer_done) + " guarded" +
                   b(x.guarded) + "}";
          },
      },
      p);
}

}  // namespace gate_test
