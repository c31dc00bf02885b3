#pragma once

#include <string_view>

#include "kr_store/dirs.hpp"

namespace korvaned::daemon {

// Tells the user why korvaned stops before its log exists: a line on standard error and, once
// the folders are known, one line in korvaned.log of its own ("INFO" or "ERROR", unpadded).
// Every failure inside is ignored.
void notify_user(std::string_view message, std::string_view level, const kr_store::Dirs* dirs);

}  // namespace korvaned::daemon
