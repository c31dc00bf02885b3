#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kr_api/said.hpp"
#include "kr_core/gate/command.hpp"
#include "kr_core/gate/gate.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine {

// The notice code of a move that did not happen.
std::string_view move_failed_code(const kr_core::gate::MoveFailed& why);
// The notice code of a route that ended, or none for the ends that were asked for.
std::optional<std::string_view> route_ended_code(const kr_core::gate::RouteEnded& why);

// How an outcome of the gate reads for people: the log sentence, its level, the notice that
// the status shows, and whether the sentence opens a new move trace.
struct OutcomeWords {
  std::string sentence;
  kr_rt::log::Level level = kr_rt::log::Level::info;
  std::optional<kr_api::Said> said;
  bool opens_trace = false;
};

// The shown name of a seat.
using NameOf = std::function<std::string(const kr_core::id::SeatId&)>;

// The words of `note`; `moves` are the keyboard and mouse choices of the gate's last move.
OutcomeWords outcome_words(const kr_core::gate::RouteNote& note,
                           const kr_core::gate::MoveKeys& moves, const NameOf& name_of);

}  // namespace korvaned::engine
