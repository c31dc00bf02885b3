#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/guest/guest_driver.hpp"
#include "engine/ports/sim/sim_injector.hpp"
#include "kr_rt/clock.hpp"
#include "kr_test/test_seats.hpp"

namespace korvaned::engine::guest::testing {

using kr_core::id::SeatId;
namespace msg = kr_core::msg;
using kr_rt::log::Level;

using engine::testing::seat;

// Records what the guest side sends, logs and posts.
class RecordingOutlets final : public GuestOutlets {
 public:
  struct Sent {
    SeatId to;
    msg::ControlMessage message;
  };
  struct Line {
    Level level;
    std::string text;
  };
  struct Problem {
    std::string sentence;
    kr_api::Said said;
    std::optional<SeatId> seat;
  };

  std::vector<Sent> sent;
  std::vector<Line> lines;
  std::vector<Problem> problems;
  std::vector<std::string> withdrawn;
  std::vector<SeatId> withdrawn_seats;
  std::vector<std::uint8_t> writes;
  std::optional<std::string> send_error;
  bool knows_all_inputs = true;

  std::optional<std::string> send(const SeatId& to, const msg::ControlMessage& m) override {
    sent.push_back({to, m});
    return send_error;
  }
  std::string seat_name(const SeatId& s) override {
    return s == seat(1) ? "desk" : s.fingerprint();
  }
  bool monitor_input_known(std::uint8_t) override { return knows_all_inputs; }
  bool write_monitor(std::uint8_t input) override {
    writes.push_back(input);
    return true;
  }
  void log(Level level, std::string line) override { lines.push_back({level, std::move(line)}); }
  void post(std::string sentence, kr_api::Said said, std::optional<SeatId> s,
            std::uint64_t) override {
    problems.push_back({std::move(sentence), std::move(said), s});
  }
  void withdraw(std::string_view sentence) override { withdrawn.emplace_back(sentence); }
  void withdraw_seat(const SeatId& s) override { withdrawn_seats.push_back(s); }
  void show_ring(bool arrival) override { rings.push_back(arrival); }
  bool crossed_at_edge(const SeatId& seat, std::uint64_t epoch) const override {
    return edge_route && edge_route->first == seat && edge_route->second == epoch;
  }
  std::vector<bool> rings;  // true: arrival, false: shake
  // The route whose pointer came in over a screen edge, if any.
  std::optional<std::pair<SeatId, std::uint64_t>> edge_route;

  template <class T>
  std::vector<T> sent_of() const {
    return engine::testing::messages_of<T>(sent);
  }
  bool logged(Level level, std::string_view text) const {
    for (const Line& l : lines) {
      if (l.level == level && l.text == text) return true;
    }
    return false;
  }
  void clear() {
    sent.clear();
    lines.clear();
    problems.clear();
    withdrawn.clear();
    withdrawn_seats.clear();
    writes.clear();
  }
};

// A guest driver on a manual clock with a sim injector; helpers bring a route to each state.
struct GuestBench {
  kr_rt::ManualClock clock{1000};
  sim::SimInjector injector;
  RecordingOutlets outlets;
  GuestRoute route;
  GuestDriver driver{clock, injector, outlets, route};
  SeatId host = seat(1);
  std::uint64_t epoch = 0x1'0000'0007;

  void feed(GuestEvent e) { driver.process_events(std::move(e)); }

  event::Prepare prepare(bool monitor = false) const {
    event::Prepare p;
    p.sender = host;
    p.epoch = epoch;
    p.keyboard = p.pointer = true;
    p.keyboard_granted = p.pointer_granted = true;
    p.monitor = p.monitor_granted = monitor;
    if (monitor) p.home_input = 0x0F;
    return p;
  }
  void activate(bool monitor = false) {
    feed(prepare(monitor));
    feed(event::Peer{host, msg::Activate{epoch, true, false}});
  }
  void key(bool down, kr_core::keys::Usage u, std::uint32_t seq, std::int32_t x = 0,
           std::int32_t y = 0) {
    feed(event::KeyRecord{host, static_cast<std::uint32_t>(epoch), seq, u, down, x, y});
  }
  RouteState state() const { return driver.route().state; }
};

inline constexpr kr_core::keys::Usage kA{0x07, 0x04};
inline constexpr kr_core::keys::Usage kB{0x07, 0x05};
inline constexpr kr_core::keys::Usage kShift{0x07, 0xE1};
inline constexpr kr_core::keys::Usage kCtrl{0x07, 0xE0};
inline constexpr kr_core::keys::Usage kButton1{0x09, 0x01};

}  // namespace korvaned::engine::guest::testing
