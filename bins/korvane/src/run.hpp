#pragma once

#include <string_view>

#include "cli.hpp"
#include "exit.hpp"
#include "kr_ddc/session.hpp"

namespace korvane {

// Carries out the one command of `cli`; the display commands look for displays on `displays`.
Outcome run(const Cli& cli, const kr_ddc::session::Platform& displays);

}  // namespace korvane
