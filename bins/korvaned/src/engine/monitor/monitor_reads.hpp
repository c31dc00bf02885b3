#pragma once
// What the shared monitor shows as far as this computer knows, and when its input is read:
// the pure rules behind the monitor thread's answers.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/monitor/write_outcome.hpp"
#include "kr_core/id.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine {

// Reads of an unchanged monitor come after 5 s, then twice as long each time up to 30 s.
inline constexpr std::uint64_t kMonitorReadFirstMs = 5'000;
inline constexpr std::uint64_t kMonitorReadLongestMs = 30'000;
// Periodic reads stop after this many failures in a row.
inline constexpr std::uint32_t kMonitorReadFailuresAllowed = 5;

// A write's outcome as the texts read it: values from 5 up are read as Unsure.
WriteOutcome write_outcome(std::uint8_t value);
std::string_view write_outcome_text(WriteOutcome outcome);
// The notice of a write that was not plainly sent.
std::optional<std::string_view> write_outcome_notice(WriteOutcome outcome);
// "monitor input 15 sent in 1234 ms", with ": {error}" when there is one.
std::string monitor_write_line(std::uint8_t input, WriteOutcome outcome, std::uint64_t took_ms,
                               const std::optional<std::string>& error);

// What the monitor shows: this computer, a seat, or no computer this one knows.
struct MonitorShows {
  enum class Kind : std::uint8_t { Here = 0, Seat = 1, Nobody = 2 };
  Kind kind = Kind::Nobody;
  kr_core::id::SeatId seat;

  static MonitorShows here() { return {Kind::Here, {}}; }
  static MonitorShows of(const kr_core::id::SeatId& s) { return {Kind::Seat, s}; }
  static MonitorShows nobody() { return {}; }
  bool known() const { return kind != Kind::Nobody; }
  bool operator==(const MonitorShows& o) const {
    return kind == o.kind && (kind != Kind::Seat || seat == o.seat);
  }
};

// After a write: what the monitor shows, given the owner of the input that was written.
MonitorShows shows_after_write(const MonitorShows& before, WriteOutcome outcome,
                               const MonitorShows& owner);

// A line to log.
struct MonitorNote {
  kr_rt::log::Level level = kr_rt::log::Level::info;
  std::string text;
  bool operator==(const MonitorNote&) const = default;
};

// The read timer and what the reads learnt.
struct MonitorReads {
  bool armed = false;
  std::uint64_t at = 0;  // the next read, when armed
  std::uint64_t interval = kMonitorReadFirstMs;
  std::uint32_t failures = 0;
  std::optional<std::uint64_t> not_before;
  bool unknown_logged = false;
  std::uint8_t last_input = 0;
  bool pending = false;  // a read was asked and is not answered yet
  bool busy = false;     // the monitor answered without a value: no more reads for now
  std::uint64_t asked_at = 0;

  // The next read one interval from now; `reset` starts the intervals again at 5 s.
  void rearm(std::uint64_t now, bool reset);
  // No read before `now` + `settle_ms` (a later time already set stays).
  void hold_off(std::uint64_t now, std::uint64_t settle_ms);
  // Whether a read may be asked now (the timer armed by the caller, `in_flight` the monitor
  // thread's writes under way).
  bool due(std::uint64_t now, bool in_flight) const;

  using ShowsText = std::function<std::string(const MonitorShows&)>;
  // A failed read with the monitor thread's text.
  std::optional<MonitorNote> read_failed(std::string_view error, std::uint64_t now);
  // The monitor answered without a value.
  void read_empty();
  // The monitor showed `input`, which belongs to `owner`; `current` is what the monitor was
  // taken to show and changes with what was read. `settled`: the read counts (no switch may
  // have changed the monitor since it was asked).
  std::optional<MonitorNote> read_input(std::uint8_t input, const MonitorShows& owner,
                                        MonitorShows& current, bool settled, std::uint64_t now,
                                        const ShowsText& text);

 private:
  void next_after_answer(std::uint64_t now);
};

}  // namespace korvaned::engine
