#pragma once

#include "cli.hpp"
#include "exit.hpp"

namespace korvane {

// Carries out the one command of `cli`.
Outcome run(const Cli& cli);

}  // namespace korvane
