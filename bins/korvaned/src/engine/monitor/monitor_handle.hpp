#pragma once
// What the engine's route, edge and layout code read of the shared monitor part and tell it.
// Kept apart from the part's own header so that the engine's files that only ask these few
// things do not build again when the part changes.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/monitor/monitor_reads.hpp"
#include "engine/monitor/shared_monitor.hpp"
#include "kr_core/id.hpp"

namespace korvaned::engine::monitor {

class MonitorHandle {
 public:
  virtual ~MonitorHandle() = default;

  // The shared monitor as start-up chose it; none when none is set up.
  virtual const std::optional<SharedMonitor>& shared() const = 0;
  // What the monitor shows as far as this computer knows.
  virtual const MonitorShows& shows() const = 0;
  // The monitor answered a read without a value: no reads for now.
  virtual bool reads_busy() const = 0;
  // How long the monitor takes to show a new input once written.
  virtual std::uint64_t settle_ms() const = 0;
  // Whether a write is with the monitor thread now.
  virtual bool in_flight() const = 0;

  // The move under way writes input `code` (its write `number`).
  virtual void write_for_move(std::uint32_t number, std::uint8_t code) = 0;
  // Whether another computer's guest route may write input `code`.
  virtual bool input_known(std::uint8_t code) const = 0;
  // Another computer's guest route writes input `code`; false when it could not be handed over.
  virtual bool write_for_guest(std::uint8_t code) = 0;
  // `seat` was asked to write input `code` for the move of `epoch`.
  virtual void peer_asked_to_write(const kr_core::id::SeatId& seat, std::uint64_t epoch,
                                   std::uint8_t code) = 0;
  // `sender` says how the write it was asked for ended.
  virtual void peer_wrote(const kr_core::id::SeatId& sender, std::uint64_t epoch,
                          std::uint8_t outcome) = 0;
  // Notes when the move under way switched the monitor without its own button.
  virtual void watch_move() = 0;
  // Whether the route that ends had switched the monitor; the note is taken.
  virtual bool take_switched() = 0;
  // The pointer was pushed at an edge that leads on only if the monitor shows this computer: the
  // input is read again unless a read, a write or a settle is under way. True when it was asked.
  virtual bool read_at_edge_push(std::uint64_t now) = 0;
  // Whether the monitor follows the keyboard.
  virtual void set_follow(bool follow) = 0;
};

}  // namespace korvaned::engine::monitor
