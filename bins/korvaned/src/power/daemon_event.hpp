#pragma once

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
  kr_rt::OnceSender<kr_core::Unit> ack;
};
struct Woke {};

using DaemonEvent = std::variant<Stop, Sleep, Woke>;
using DaemonEvents = kr_rt::Sender<DaemonEvent>;

}  // namespace korvaned::power
