#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "exit.hpp"

namespace korvane {

// Sends files and folders to the computer `to`: the name is checked, every path is made
// absolute and must exist here and be valid UTF-8, all before anything is sent.
Outcome files_send(std::string_view to, const std::vector<std::filesystem::path>& paths);

}  // namespace korvane
