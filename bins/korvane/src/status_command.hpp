#pragma once

#include "exit.hpp"

namespace korvane {

// `korvane status`: korvaned's status, or why it could not be given, on standard output, a
// blank line, then the display list. Ends with 1 when korvaned answered failed and 3 when it
// could not be asked or answered with another kind, each already told on standard output.
Outcome status_command();

}  // namespace korvane
