#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kr_core/result.hpp"
#include "kr_rt/oneshot.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::power {

// A notice from the operating system to the engine.
struct Stop {
  std::string reason;
  // Answered by the engine when the stop has finished, when somebody waits for it.
  std::optional<kr_rt::OnceSender<kr_core::Unit>> ack;
};
struct Sleep {
  // Answered once the engine is ready for the sleep, when somebody waits for it.
  std::optional<kr_rt::OnceSender<kr_core::Unit>> ack;
};
struct Woke {};

// What the firewall does to korvaned on the networks this computer is on now.
enum class FirewallState : std::uint8_t {
  LetsIn = 0,      // the firewall lets korvaned in
  NotCovered = 1,  // its rules do not cover korvaned's UDP port and mDNS on these networks
  NoRule = 2,      // there is no rule for korvaned
  Blocked = 3,     // a rule blocks it
};
struct Firewall {
  FirewallState state = FirewallState::LetsIn;
};

using DaemonEvent = std::variant<Stop, Sleep, Woke, Firewall>;
using DaemonEvents = kr_rt::Sender<DaemonEvent>;

}  // namespace korvaned::power
