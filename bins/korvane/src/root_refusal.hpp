#pragma once

#include <string_view>

namespace korvane {

// Why a command that must reach the user's own korvaned does nothing as root: korvaned runs as
// the user, and root would look for (or start) another one.
inline constexpr std::string_view kRunsAsRoot =
    "this terminal runs as root, and korvaned must run as you: open a normal terminal, not with "
    "sudo, and run this command there";

}  // namespace korvane
