#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_store/dirs.hpp"

namespace kr_store {

// The folders that are the program's own, outermost first: the home (KORVANE_HOME, or the
// `korvane` folders under the XDG bases), then config, data, logs and run. The folders above
// them (the user's ~/.config, say) are not among them.
std::vector<std::filesystem::path> own_folders(const Dirs& dirs);

// Checks every own folder that exists: it must be a folder that belongs to `user` and that no
// other user can write; one that others can read is made the user's alone. A log file in the
// logs folder must be a plain file of `user`, kept 0600. Only then are the missing folders
// made (mode 0700), so a refused home gets nothing new. Fails with one sentence that names the
// folder or file and says what is wrong.
kr_core::Status<std::string> secure_own_folders(const Dirs& dirs, std::uint32_t user);

}  // namespace kr_store
