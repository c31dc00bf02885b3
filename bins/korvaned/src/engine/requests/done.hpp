#pragma once

// The answers of requests that change a setting: the sentence of a change, logged as well, and
// the failed answer when korvaned.toml could not be saved first.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kr_api/response.hpp"
#include "kr_store/settings/changes.hpp"

namespace korvaned::engine::requests {

using Saved = kr_core::Result<kr_store::settings::Saved, kr_store::StoreError>;

// Logs `sentence` at info and answers done with it.
kr_api::Response done(std::string sentence);

// Saves a setting (`what`, as the failure names it) in korvaned.toml first, when the engine
// knows the file; the failed answer when that fails. Without a file the change is kept in memory
// only.
std::optional<kr_api::Response> save_first(
    const std::optional<std::filesystem::path>& path, std::string_view what,
    const std::function<Saved(const std::filesystem::path&)>& save);

}  // namespace korvaned::engine::requests
