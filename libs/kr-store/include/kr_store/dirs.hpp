#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kr_core/result.hpp"
#include "kr_store/store_error.hpp"

namespace kr_store {

// Fixed file names and the folder each lives in.
inline constexpr std::string_view kSettingsFileName = "korvaned.toml";  // config
inline constexpr std::string_view kLockSuffix = ".lock";                // beside the file locked
inline constexpr std::string_view kPeersFileName = "peers.toml";        // data
inline constexpr std::string_view kStateFileName = "state.toml";        // data
inline constexpr std::string_view kIdentityFileName = "identity.key";   // data
inline constexpr std::string_view kLogFileName = "korvaned.log";        // logs

// Looks an environment variable up; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// An XDG base folder: `var` when it holds an absolute path (relative ones are to be ignored),
// else `fallback` under HOME; none when there is no absolute home folder either.
std::optional<std::filesystem::path> xdg_folder(const EnvLookup& env, std::string_view var,
                                                std::string_view fallback);

// The process's own environment as an EnvLookup.
std::optional<std::string> process_env(std::string_view name);

// The four folders of the program's files. Resolving creates none of them: every writer
// creates the parent folder of the file it writes.
struct Dirs {
  std::filesystem::path config;  // the settings file and its lock file
  std::filesystem::path data;    // paired computers, state file, identity
  std::filesystem::path logs;    // log and crash files
  std::filesystem::path run;     // nothing of this library

  // KORVANE_HOME's subfolders config, data, logs and run when it is set (its value used
  // unchanged); otherwise $XDG_CONFIG_HOME/korvane/config and $XDG_DATA_HOME/korvane/data
  // (defaults ~/.config and ~/.local/share) with logs and run inside data.
  static kr_core::Result<Dirs, StoreError> resolve();
  static kr_core::Result<Dirs, StoreError> resolve(const EnvLookup& env);

  static std::filesystem::path state_file(const std::filesystem::path& data) {
    return data / kStateFileName;
  }
  static std::filesystem::path log_file(const std::filesystem::path& logs) {
    return logs / kLogFileName;
  }

  bool operator==(const Dirs&) const = default;
};

}  // namespace kr_store
