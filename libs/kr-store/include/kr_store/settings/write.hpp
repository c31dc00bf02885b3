#pragma once

// Writing korvaned.toml whole from a record, in the file's fixed shape: every section as a
// table under its own header, one line per key, maps as dotted sub-tables, sections and keys
// in a fixed order. Comments and keys the reader does not know do not survive it.

#include <filesystem>
#include <string>

#include "kr_core/result.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_store/store_error.hpp"

namespace kr_store::settings {

// The whole text of the file for `settings`.
std::string render(const Settings& settings);

// Replaces the file with render(settings) through a temporary file; `Io` names the file.
kr_core::Status<StoreError> write(const std::filesystem::path& path, const Settings& settings);

}  // namespace kr_store::settings
