#pragma once
// The shared monitor as a test sets it, for tests that build a part that reads it alone: its
// setup, what it shows, how long it settles and whether a route switched it; reads asked at an
// edge push are counted, and the writes asked for another computer's route here recorded.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/monitor/monitor_handle.hpp"

namespace korvaned::engine::testing {

class StillMonitor final : public monitor::MonitorHandle {
 public:
  std::optional<SharedMonitor> monitor;
  MonitorShows showing;
  int edge_reads = 0;
  // The inputs this computer may write for another computer's route, and those it was asked to.
  std::vector<std::uint8_t> known_inputs;
  std::vector<std::uint8_t> guest_writes;
  // How long the monitor settles, and whether the route that ends had switched it.
  std::uint64_t settle = 0;
  bool switched = false;

  const std::optional<SharedMonitor>& shared() const override { return monitor; }
  const MonitorShows& shows() const override { return showing; }
  bool reads_busy() const override { return false; }
  std::uint64_t settle_ms() const override { return settle; }
  bool in_flight() const override { return false; }
  void write_for_move(std::uint32_t, std::uint8_t) override {}
  bool input_known(std::uint8_t code) const override {
    return std::find(known_inputs.begin(), known_inputs.end(), code) != known_inputs.end();
  }
  bool write_for_guest(std::uint8_t code) override {
    guest_writes.push_back(code);
    return true;
  }
  void peer_asked_to_write(const kr_core::id::SeatId&, std::uint64_t, std::uint8_t) override {}
  void peer_wrote(const kr_core::id::SeatId&, std::uint64_t, std::uint8_t) override {}
  void watch_move() override {}
  bool take_switched() override { return std::exchange(switched, false); }
  bool read_at_edge_push(std::uint64_t) override {
    ++edge_reads;
    return true;
  }
  void set_follow(bool) override {}
};

}  // namespace korvaned::engine::testing
