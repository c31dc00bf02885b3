#pragma once
// The request arms for paired computers, the on/off settings and the status report.
// They run on the engine task and reach into the engine's record as its own code does.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/requests/done.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/response.hpp"
#include "kr_core/id.hpp"
#include "kr_core/layout/screens.hpp"
#include "kr_core/listen.hpp"
#include "kr_core/result.hpp"
#include "kr_store/roster.hpp"
#include "kr_store/roster_writer.hpp"

namespace korvaned::engine {
class Engine;
}

namespace korvaned::engine::requests {

using Reply = kr_rt::OnceSender<kr_api::Response>;

struct Arms {
  // Answers `item` when its op is one of these arms; false leaves it to the caller.
  static bool dispatch(Engine& e, kr_api::RequestItem& item);

  // Settings turned on or off. The arms that save a setting answer through `answer` once the
  // file holds it.
  static void bluetooth_receiver(Engine& e, bool on, Answer answer);
  static kr_api::Response firewall_check(Engine& e);
  // The computers of the desk that are not paired, as the layout and status show them.
  static std::vector<kr_api::UnpairedView> unpaired_views(Engine& e);

  // What a switch carries: keyboard, mouse, the monitor and the sound with its microphone.
  static void travel(Engine& e, const kr_api::Travel& travel, Answer answer);
  // The sentence of what a switch moves.
  static std::string travel_text(const kr_api::Travel& travel);

  // The status report.
  static kr_api::Status status(Engine& e);
};

}  // namespace korvaned::engine::requests
