#include "engine/monitor/monitor_reads.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

namespace korvaned::engine {

namespace {

using kr_rt::log::Level;

// Failed reads are told in full once this many came in a row.
constexpr std::uint32_t kFailuresSaid = kMonitorReadFailuresAllowed + 1;

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

WriteOutcome write_outcome(std::uint8_t value) {
  return value <= 4 ? static_cast<WriteOutcome>(value) : WriteOutcome::Unsure;
}

std::string_view write_outcome_text(WriteOutcome outcome) {
  static constexpr std::array<std::string_view, 5> kTexts = {
      "of unknown outcome",
      "sent",
      "not sent, so the monitor did not move",
      "failed on the bus, so the monitor may or may not have moved",
      "refused",
  };
  return kTexts[static_cast<std::size_t>(outcome)];
}

std::optional<std::string_view> write_outcome_notice(WriteOutcome outcome) {
  switch (outcome) {
    case WriteOutcome::Sent:
      return std::nullopt;
    case WriteOutcome::NotSent:
      return "monitor_write_not_sent";
    case WriteOutcome::Refused:
      return "monitor_write_refused";
    case WriteOutcome::Unsure:
    case WriteOutcome::BusFailed:
      break;
  }
  return "monitor_write_unsure";
}

std::string monitor_write_line(std::uint8_t input, WriteOutcome outcome, std::uint64_t took_ms,
                               const std::optional<std::string>& error) {
  return fmt::format("monitor input {} {} in {} ms{}", input, write_outcome_text(outcome), took_ms,
                     error ? ": " + *error : std::string());
}

MonitorShows shows_after_write(const MonitorShows& before, WriteOutcome outcome,
                               const MonitorShows& owner) {
  switch (outcome) {
    case WriteOutcome::Sent:
      return owner;
    case WriteOutcome::NotSent:
    case WriteOutcome::Refused:
      return before;
    case WriteOutcome::Unsure:
    case WriteOutcome::BusFailed:
      break;
  }
  return MonitorShows::nobody();
}

void MonitorReads::rearm(std::uint64_t now, bool reset) {
  pending = false;
  if (reset) interval = kMonitorReadFirstMs;
  failures = 0;
  if (armed) at = add_sat(now, interval);
  if (!reset) interval = std::min(interval * 2, kMonitorReadLongestMs);
}

void MonitorReads::hold_off(std::uint64_t now, std::uint64_t settle_ms) {
  const std::uint64_t until = add_sat(now, settle_ms);
  if (!not_before || *not_before < until) not_before = until;
}

bool MonitorReads::due(std::uint64_t now, bool in_flight) const {
  return !pending && failures <= kMonitorReadFailuresAllowed && now >= at &&
         (!not_before || now >= *not_before) && !in_flight;
}

void MonitorReads::next_after_answer(std::uint64_t now) {
  if (armed) at = add_sat(now, interval);
  interval = std::min(interval * 2, kMonitorReadLongestMs);
}

std::optional<MonitorNote> MonitorReads::read_failed(std::string_view error, std::uint64_t now) {
  const bool first = failures == 0;
  if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
  pending = false;
  next_after_answer(now);
  while (!error.empty() && error.back() == '.') error.remove_suffix(1);
  if (failures > kMonitorReadFailuresAllowed) {
    return MonitorNote{
        Level::warn,
        fmt::format("the monitor did not say which input it shows ({}), {} times in a row: whose "
                    "picture is up is known from the next switch, or read again when the pointer "
                    "is pushed at an edge that leads on only if it shows this computer",
                    error, kFailuresSaid)};
  }
  if (!first || !armed) return std::nullopt;
  std::uint64_t next = at;
  if (not_before) next = std::max(next, *not_before);
  const std::uint64_t seconds = next > now ? (next - now) / 1000 : 0;
  return MonitorNote{Level::info,
                     fmt::format("the monitor did not say which input it shows ({}); it is read "
                                 "again in {} s",
                                 error, seconds)};
}

void MonitorReads::read_empty() {
  pending = false;
  busy = true;
  armed = false;
}

std::optional<MonitorNote> MonitorReads::read_input(std::uint8_t input, const MonitorShows& owner,
                                                    MonitorShows& current, bool settled,
                                                    std::uint64_t now, const ShowsText& text) {
  if (!settled) {
    pending = false;
    failures = 0;
    next_after_answer(now);
    return MonitorNote{Level::debug,
                       fmt::format("the monitor showed input {}, read before a switch that may "
                                   "have changed it: let go",
                                   input)};
  }
  const MonitorShows before = current;
  if (!owner.known() && !before.known()) {
    rearm(now, false);
    const bool said = unknown_logged && last_input == input;
    unknown_logged = true;
    last_input = input;
    if (said) return std::nullopt;
    return MonitorNote{Level::info,
                       fmt::format("the monitor shows input {}, which the monitor setup here gives "
                                   "no computer: whose picture is up is known from the first "
                                   "switch, or from a read once it shows a computer",
                                   input)};
  }
  if (!owner.known()) {
    rearm(now, true);
    current = MonitorShows::nobody();
    unknown_logged = true;
    last_input = input;
    return MonitorNote{
        Level::info,
        fmt::format("the monitor shows input {}, which the monitor setup here gives no computer, "
                    "where this computer had it showing {}: it was switched by hand, and its "
                    "edges stay closed until it shows a computer again",
                    input, text(before))};
  }
  unknown_logged = false;
  last_input = input;
  if (owner == before) {
    rearm(now, false);
    return std::nullopt;
  }
  rearm(now, true);
  current = owner;
  if (!before.known()) {
    return MonitorNote{Level::info, fmt::format("the monitor shows input {} now, the input of {}",
                                                input, text(owner))};
  }
  return MonitorNote{
      Level::info,
      fmt::format("the monitor shows input {} now, the input of {}, where this computer had it "
                  "showing {}: it was switched by hand, with its own button or another program, "
                  "and the screens' edges follow it",
                  input, text(owner), text(before))};
}

}  // namespace korvaned::engine
