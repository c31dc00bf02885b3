#pragma once

// The answer to a request that changed something: its sentence, logged as well.

#include <string>

#include "kr_api/response.hpp"

namespace korvaned::engine::requests {

// Logs `sentence` at info and answers done with it.
kr_api::Response done(std::string sentence);

}  // namespace korvaned::engine::requests
