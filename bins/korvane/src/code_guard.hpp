#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Why a pairing code may not be an argument.
inline constexpr std::string_view kCodeOnCommandLine =
    "a pairing code never goes on the command line, where every user of this computer can read "
    "it while the command runs: run `korvane pair --join` and type the code when it is asked "
    "for. If you typed it there already, close that window on the other computer with Ctrl+C "
    "and open a new one";

// Whether the arguments after the program's name hold what may be a pairing code: only for
// the command "pair", any argument that is empty or does not start with "-", except the one
// right after "--to".
bool holds_pairing_code(const std::vector<std::string>& args);

}  // namespace korvane
