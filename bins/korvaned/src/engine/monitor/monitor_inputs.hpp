#pragma once

// The engine's questions about a computer's input on the shared monitor: is it known and
// confirmed, which inputs a move switches between, which inputs nobody confirmed, and whether
// an input code belongs to the desk. All of them answer from the shared-monitor record alone.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/monitor/shared_monitor.hpp"
#include "kr_api/said.hpp"
#include "kr_core/result.hpp"

namespace korvaned::engine {

// What a move to a computer switches the shared monitor between.
struct MonitorPart {
  std::chrono::milliseconds settle{0};
  // 0: this computer can switch the monitor back (or that was not measured); 1: it cannot;
  // 2: this computer's own input is unknown.
  std::uint8_t hand_back = 0;
  std::optional<std::uint8_t> own_input;  // none only with hand_back 2
  std::uint8_t target_input = 0;

  bool operator==(const MonitorPart&) const = default;
};

// The computer's input and whether it came from the settings' inputs; none when neither the
// settings nor the monitor configuration name it.
struct FoundInput {
  std::uint8_t input = 0;
  bool from_settings = false;
};
std::optional<FoundInput> find_monitor_input(const SharedMonitor& monitor, std::string_view name);

// The monitor part of a move to `name`: none when its input cannot be used (the move goes on
// without the picture), a refusal "monitor_same_input" when it is this computer's own input.
kr_core::Result<std::optional<MonitorPart>, MonitorProblem> seat_monitor_input(
    const SharedMonitor& monitor, std::string_view name);

// Whether this computer's own input is known and unconfirmed, and the peers of the monitor
// configuration, in its order, whose input nobody confirmed and the settings do not name.
struct UnconfirmedInputs {
  bool own = false;
  std::vector<std::string> peers;

  bool operator==(const UnconfirmedInputs&) const = default;
};
UnconfirmedInputs unconfirmed_inputs(const SharedMonitor& monitor);

// Whether input `code` shows a computer the desk knows.
bool monitor_input_known(const SharedMonitor& monitor, std::uint8_t code);

namespace words {

// Nothing when `name`'s input is usable; else why not, with its notice.
std::optional<MonitorProblem> monitor_input_notice(const SharedMonitor& monitor,
                                                   std::string_view name);

// The notice that inputs are unconfirmed, without a sentence (its caller writes one); none
// when every input is confirmed.
std::optional<kr_api::Said> unconfirmed_notice(const SharedMonitor& monitor);

}  // namespace words
}  // namespace korvaned::engine
