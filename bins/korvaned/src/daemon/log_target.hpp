#pragma once
// Where start-up's and the daemon's own log lines go.

namespace korvaned::daemon {

inline constexpr const char* kTarget = "korvaned::daemon";

}  // namespace korvaned::daemon
