#pragma once

// korvaned.toml: the root record, reading it from text and from the file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kr_core/key_settings.hpp"
#include "kr_core/result.hpp"
#include "kr_store/settings/audio.hpp"
#include "kr_store/settings/layout.hpp"
#include "kr_store/settings/read_error.hpp"
#include "kr_store/settings/sections.hpp"
#include "kr_store/store_error.hpp"

namespace kr_store::settings {

// The format version this build writes; a file with a higher top-level integer is refused.
inline constexpr std::uint32_t kVersion = 1;

// The record of korvaned.toml. Its fields, in this order, are also the file's sections.
struct Settings {
  std::uint32_t version = kVersion;
  SeatSettings seat;
  LinkSettings link;
  kr_core::chord::KeySettings keys;
  MonitorSettings monitor;
  ClipboardSettings clipboard;
  AudioSettings audio;
  BluetoothSettings bluetooth;
  TravelSettings travel;
  LayoutSettings layout;
  GameSettings game;
  Aliases aliases;
  PointerSettings pointer;

  // korvaned's settings as the command line reads them from `config` (its korvaned.toml): no
  // lock, nothing renamed or said; a missing, unreadable, damaged or newer file gives none.
  static std::optional<Settings> load_for_cli(const std::filesystem::path& config);

  // Field by field, nothing normalised: an absent text differs from an empty one.
  bool operator==(const Settings&) const = default;
};

// A file that did not parse and was moved aside.
struct SettingsDamage {
  // Where the damaged file is now.
  std::filesystem::path backup;
  // The reader's error for the damaged text; its first line names the line and column.
  std::string error;

  // The sentence to log: "{path} did not parse ({error}); it was kept as {backup}".
  std::string message(const std::filesystem::path& path) const;
  bool operator==(const SettingsDamage&) const = default;
};

struct ReadResult {
  Settings settings;
  std::optional<SettingsDamage> damage;
};

// Reads a complete settings text: no version check, no file access.
kr_core::Result<Settings, ReadError> parse(std::string_view text);

// Reads the settings file. Missing: the defaults. Unreadable or not UTF-8: `Io`. A top-level
// integer `version` above 1: `TooNew`, the file left alone. Text that does not read: the file
// is moved to its first free backup name and the defaults come with a damage note. Takes no
// lock; callers hold the settings lock around it.
kr_core::Result<ReadResult, StoreError> read(const std::filesystem::path& path);

}  // namespace kr_store::settings
