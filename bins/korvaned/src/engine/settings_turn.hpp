#pragma once
// A save of korvaned.toml as a part of the engine asks for it: what it writes and what follows
// once the file holds it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/words.hpp"
#include "kr_core/result.hpp"
#include "kr_store/settings/changes.hpp"

namespace korvaned::engine {

using SettingsSaved = kr_core::Result<kr_store::settings::Saved, kr_store::StoreError>;

// One save: what its failure names, the write of the file, and what follows it on the engine
// task (with the failure when the file could not be saved; none as well when there is no file
// and the change holds in memory only).
struct SettingsSave {
  std::string what;
  std::function<SettingsSaved(const std::filesystem::path&)> write;
  std::function<void(std::optional<words::NotSaved>)> then;
  // Where a warning that the file was damaged and moved aside goes; none: not warned of.
  std::optional<std::string_view> log_target = "korvaned::engine";
};

// A save's turn: runs on the engine task once every earlier save ended, and gives the save to
// make, or none when it found nothing to save (it answered for itself then).
using SettingsTurn = std::function<std::optional<SettingsSave>()>;

}  // namespace korvaned::engine
