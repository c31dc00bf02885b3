#pragma once
// Another computer's keyboard and mouse injected here: the guest route's driver, the outlets it
// works through, and the injector's keep-alive while the route stands.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/guest/guest_driver.hpp"
#include "engine/guest/guest_outlets.hpp"
#include "engine/ports/injector.hpp"
#include "engine/subsystem.hpp"
#include "kr_rt/clock.hpp"

namespace korvaned::engine {
namespace edge {
class GuestCrossing;
}
namespace monitor {
class MonitorHandle;
}
}  // namespace korvaned::engine

namespace korvaned::engine::guest {

// While another computer's input is injected here, the injector is kept alive this often.
inline constexpr std::uint64_t kKeepAliveMs = 250;

// The guest side of routes as a part of the engine. It takes the guest's own control messages
// (Prepare, Activate, Release, Abort, PanelWrite and Gesture, a Release after the clipboard and an
// Abort after the gate) and its keys; the engine's link, gate and stop code hands it the rest of
// the guest's events through `process_events`, and steps the keep-alive and the route's deadline in
// their places.
class GuestPart final : public Subsystem, private GuestOutlets {
 public:
  GuestPart(Identity& who, Seats& seats, const GateView& gate_view, GateDriver& gate_driver,
            LinkSender& link, ProblemList& problems, guest::GuestRoute& guest_route,
            std::shared_ptr<const kr_rt::Clock> clock, std::shared_ptr<Injector> injector,
            monitor::MonitorHandle& monitor, edge::GuestCrossing& crossing,
            std::function<void(bool)> show_ring);

  // Carries `event` and everything it leads to through the guest route.
  void process_events(GuestEvent event) { driver_.process_events(std::move(event)); }
  // The route as it stands.
  const GuestRoute& route() const { return driver_.route(); }
  // The injected pointer's scale, chosen afresh once the displays or the layout changed; what
  // was carried over at the old scale is dropped.
  void set_pointer_scale(double scale);
  // Keeps the injector alive while a route stands, every `kKeepAliveMs`.
  void keep_alive(std::uint64_t now);
  // The route's own deadline: a Tick once it is due.
  void tick(std::uint64_t now);

  bool on_peer_message(const kr_core::id::SeatId& sender,
                       const kr_core::msg::ControlMessage& message) override;
  bool on_link_event(kr_link::LinkEvent& event) override;
  std::optional<std::uint64_t> deadline() const override;

 private:
  // GuestOutlets.
  std::optional<std::string> send(const kr_core::id::SeatId& to,
                                  const kr_core::msg::ControlMessage& message) override;
  std::string seat_name(const kr_core::id::SeatId& seat) override;
  bool monitor_input_known(std::uint8_t input) override;
  bool write_monitor(std::uint8_t input) override;
  void log(kr_rt::log::Level level, std::string line) override;
  void post(std::string sentence, kr_api::Said said, std::optional<kr_core::id::SeatId> seat,
            std::uint64_t now) override;
  void withdraw(std::string_view sentence) override;
  void withdraw_seat(const kr_core::id::SeatId& seat) override;
  void pointer_moved(std::int32_t dx, std::int32_t dy) override;
  void show_ring(bool arrival) override;
  bool crossed_at_edge(const kr_core::id::SeatId& seat, std::uint64_t epoch) const override;

  // A Prepare from `sender`, with the grants the roster gives it.
  void prepare(const kr_core::id::SeatId& sender, const kr_core::msg::Prepare& p);

  Identity& who_;
  Seats& seats_;
  const GateView& gate_view_;
  GateDriver& gate_driver_;
  LinkSender& link_;
  ProblemList& problems_;
  std::shared_ptr<const kr_rt::Clock> clock_;
  std::shared_ptr<Injector> injector_;
  monitor::MonitorHandle& monitor_;
  edge::GuestCrossing& crossing_;
  // Shows the ring around the pointer, as the engine decides whether it may.
  std::function<void(bool)> show_ring_;
  GuestDriver driver_;
  // When the injector is next kept alive.
  std::uint64_t injector_tick_ = 0;
};

}  // namespace korvaned::engine::guest
