#pragma once

#include <string_view>

#include "cli.hpp"
#include "exit.hpp"

namespace korvane {

// Carries out the one command of `cli`.
Outcome run(const Cli& cli);

// The end of a command this korvane does not carry out yet: one sentence, status 1.
Outcome not_built(std::string_view name);

}  // namespace korvane
