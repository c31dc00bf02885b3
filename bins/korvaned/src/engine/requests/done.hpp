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

// The answer to a change of the paired computers that holds in memory only, as the list could not
// be saved: `sentence` (which names `why`) is logged as a warning and carries the notice
// `peers_not_saved`.
kr_api::Response roster_not_saved(std::string sentence, const std::string& why);

// Saves a setting (`what`, as the failure names it) in korvaned.toml first, when the engine
// knows the file; the failed answer when that fails. Without a file the change is kept in memory
// only.
std::optional<kr_api::Response> save_first(
    const std::optional<std::filesystem::path>& path, std::string_view what,
    const std::function<Saved(const std::filesystem::path&)>& save);

}  // namespace korvaned::engine::requests
