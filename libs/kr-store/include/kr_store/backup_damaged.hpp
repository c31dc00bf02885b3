#pragma once

#include <filesystem>

#include "kr_core/result.hpp"
#include "kr_store/store_error.hpp"

namespace kr_store {

// Numbered backup names: "{name}.bak", then "{name}.bak.1" up to "{name}.bak.999".
inline constexpr int kMaxBackupNumber = 999;
inline constexpr const char* kTooManyBackups = "a thousand backups exist already; clean some up";

// Moves a damaged file aside to the first backup name under which nothing exists, and gives
// its new path. An existing file is never replaced: the move itself refuses to overwrite, and
// a name taken meanwhile moves on to the next one. With every name taken, `Io` with
// kTooManyBackups and nothing is touched; `Io` names the damaged file.
kr_core::Result<std::filesystem::path, StoreError> backup_damaged(
    const std::filesystem::path& file);

}  // namespace kr_store
