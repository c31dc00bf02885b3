#pragma once

// Entering the folders under the user's receive folder: each from the one above it, never
// through a link, and the receive folder and the sending computer's folder only when no other
// user may write them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kr_files/stage.hpp"
#include "kr_sys/files.hpp"

namespace kr_files::stage {

// Enters the folder `name` of the open folder `parent` (`path` in failures); with `create`, a
// missing one is made with `mode` first. The failure's sentence when it cannot be entered: a
// link or anything else in its place is refused, never followed.
std::optional<std::string> enter_folder(const kr_sys::files::File& parent, const std::string& name,
                                        const std::filesystem::path& path, bool create,
                                        std::uint32_t mode, kr_sys::files::File& out);

// Opens `where` folder by folder from its root; with `create`, the root and every missing
// folder are made (the checked ones with kReceiveFolderMode, the others with `mode`). The
// failure's sentence names the folder and says what is wrong with it.
std::optional<std::string> open_receive_folder(const ReceiveFolder& where, bool create,
                                               std::uint32_t mode, kr_sys::files::File& out);

}  // namespace kr_files::stage
