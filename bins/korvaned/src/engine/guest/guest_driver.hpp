#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "engine/guest/guest_outlets.hpp"
#include "engine/guest/guest_route.hpp"
#include "engine/ports/injector.hpp"
#include "kr_core/locate/shake.hpp"
#include "kr_rt/clock.hpp"

namespace korvaned::engine::guest {

// Blocked typing is told at most this often.
inline constexpr std::uint64_t kBlockedNoticeMs = 60000;

// The guest side of routes: takes one event at a time, decides what it means for the route and
// carries the commands out on the injector and the outlets. Follow-up events go through its own
// queue, so one call handles everything an event leads to. Runs on the engine task only.
class GuestDriver {
 public:
  // `route`: the route as it stands, which the driver alone changes and the engine's other parts
  // read.
  GuestDriver(const kr_rt::Clock& clock, Injector& injector, GuestOutlets& outlets,
              GuestRoute& route)
      : clock_(clock), injector_(injector), outlets_(outlets), route_(route) {}

  void process_events(GuestEvent event);

  const GuestRoute& route() const { return route_; }
  GuestRoute& route() { return route_; }
  // The time of the last event handled.
  std::uint64_t last_event_ms() const { return last_event_ms_; }

 private:
  struct EventOutcome {
    std::optional<InjectError> worst;
    bool typed = false;
  };

  void carry_out(GuestCommand& command, EventOutcome& outcome);
  void note_failure(InjectError error, EventOutcome& outcome);
  void send(const command::Send& s);
  void begin(const command::Begin& b);
  void inject(const InputEvent& event, EventOutcome& outcome);
  void write_monitor(std::uint8_t input);
  void notice(const command::Notice& n);
  // The ring around the pointer when a route's input first arrives, and on a shake of the
  // injected pointer.
  void ring_on_arrival();

  const kr_rt::Clock& clock_;
  Injector& injector_;
  GuestOutlets& outlets_;
  GuestRoute& route_;
  std::deque<GuestEvent> queue_;
  std::uint64_t now_ = 0;
  std::uint64_t last_event_ms_ = 0;
  std::optional<std::uint64_t> last_blocked_notice_;
  // The route the arrival ring was last decided for, and the shake detector of its pointer.
  std::optional<std::pair<SeatId, std::uint64_t>> ring_route_;
  kr_core::locate::Shake shake_;
};

}  // namespace korvaned::engine::guest
