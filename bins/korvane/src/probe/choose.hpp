#pragma once

// What every monitor command does first: choose the one display it works on, and the texts it
// shows of that display and of the monitor code's errors.

#include <string>

#include "cli.hpp"
#include "exit.hpp"
#include "kr_core/result.hpp"
#include "kr_ddc/config/config_error.hpp"
#include "kr_ddc/session.hpp"

namespace korvane::probe {

// The display `sel` names among those that answer on `platform`. When not exactly one matches,
// the failure says how to name one; when none answers at all, it is the diagnosis alone.
kr_core::Result<kr_ddc::Display, Failure> choose_display(const MonitorSel& sel,
                                                         const kr_ddc::session::Platform& platform);

// The display's label as the commands print it: a display's own bytes made safe for a terminal.
std::string shown_label(const kr_ddc::Display& display);

// The monitor code's error as this program's: its sentence, and its cause made safe to print.
Failure failure_of(const kr_ddc::config::ConfigError& error);

}  // namespace korvane::probe
