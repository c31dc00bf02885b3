#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kr_api/said.hpp"
#include "kr_core/id.hpp"
#include "kr_core/msg/control_message.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine::guest {

// What the guest side reaches of the rest of the engine besides the injector: the link, the
// seat names, the monitor writer, the log and the problem list.
class GuestOutlets {
 public:
  virtual ~GuestOutlets() = default;

  // Sends a control message; the link's error text when it could not be sent.
  virtual std::optional<std::string> send(const kr_core::id::SeatId& to,
                                          const kr_core::msg::ControlMessage& message) = 0;
  // The seat's name, else its fingerprint.
  virtual std::string seat_name(const kr_core::id::SeatId& seat) = 0;
  // Whether this computer may write `input` to the shared monitor (true without a monitor
  // configuration).
  virtual bool monitor_input_known(std::uint8_t input) = 0;
  // Counts one more pending monitor request and hands the write to the monitor writer; false
  // (with the count taken back) when the writer is gone.
  virtual bool write_monitor(std::uint8_t input) = 0;
  virtual void log(kr_rt::log::Level level, std::string line) = 0;
  // Posts a problem sentence with its notice, tied to a seat when one is given.
  virtual void post(std::string sentence, kr_api::Said said,
                    std::optional<kr_core::id::SeatId> seat, std::uint64_t now) = 0;
  virtual void withdraw(std::string_view sentence) = 0;
  virtual void withdraw_seat(const kr_core::id::SeatId& seat) = 0;
  // The pointer was moved by (dx, dy) as injected; a watcher of the edges may look.
  virtual void pointer_moved(std::int32_t dx, std::int32_t dy) {
    (void)dx;
    (void)dy;
  }
  // Shows the ring around the pointer: for an arrival, or for a shake.
  virtual void show_ring(bool arrival) = 0;
  // Whether the pointer of route (seat, epoch) came in over a screen edge, where it needs no ring.
  virtual bool crossed_at_edge(const kr_core::id::SeatId& seat, std::uint64_t epoch) const {
    (void)seat;
    (void)epoch;
    return false;
  }
};

}  // namespace korvaned::engine::guest
