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

  // The ring around the pointer turned on or off, answered through `answer` once the settings
  // file holds it.
  static void locate(Engine& e, bool on, Answer answer);
};

}  // namespace korvaned::engine::requests
