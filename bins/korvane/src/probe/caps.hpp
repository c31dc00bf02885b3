#pragma once

// `korvane caps`: each display's capabilities string as it sent it, made safe for a terminal.

#include <string>

#include "exit.hpp"
#include "kr_ddc/session.hpp"

namespace korvane::probe {

// One block per display that answers on `platform`: its label, then its capabilities string
// with every control character a space, or that it did not answer; the diagnosis text when no
// display answers.
std::string caps_text(const kr_ddc::session::Platform& platform);

Outcome caps_command(const kr_ddc::session::Platform& platform);

}  // namespace korvane::probe
