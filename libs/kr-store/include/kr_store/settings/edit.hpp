#pragma once

// Changing settings by editing the lines of the existing korvaned.toml, so that comments,
// blank lines, the user's order and keys the reader does not know survive. The edited text is
// read back and written only when it says exactly the wanted settings; otherwise the whole file
// is written anew from the record.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_store/store_error.hpp"

namespace kr_store::settings {

// One key of a section: its new value's TOML text, or none to remove the key.
struct KeyEdit {
  std::string key;  // a bare key
  std::optional<std::string> value;
  bool operator==(const KeyEdit&) const = default;
};

// The edits of one table, named as written between the brackets of its header
// ("layout", "layout.seats", "audio.peers.desk").
struct SectionEdit {
  std::string section;
  std::vector<KeyEdit> edits;
  bool operator==(const SectionEdit&) const = default;
};

// The line edits of one setting change, section after section.
using SettingsEdits = std::vector<SectionEdit>;

// What a saved change hands back: the note of a damaged file that the change found and moved
// aside before it wrote, for the caller to log.
struct Saved {
  std::optional<SettingsDamage> damage;
};

// The file's raw text for editing: empty when `skip` is set (the file was just moved aside)
// or the file is missing; `Io` naming the file on any other failure.
kr_core::Result<std::string, StoreError> read_text(const std::filesystem::path& path, bool skip);

// Applies one section's edits to a text: a key line found in the section is replaced whole
// (its trailing comment goes with it) or dropped, a key found twice keeps only its first
// place, keys not found are added after the section's last non-blank line, and a missing
// section is appended with its header. The result uses "\n" line ends and ends in one "\n".
std::string edit_text(std::string_view text, std::string_view section,
                      const std::vector<KeyEdit>& edits);

// Changes the wanted settings in place and returns the same change as line edits.
using Change = std::function<SettingsEdits(Settings&)>;

// Every setting change goes through here: under the settings lock, read the settings, apply
// `change`, edit the file's text, and write the edited text when it reads back as exactly the
// wanted settings, else the whole file from the record.
kr_core::Result<Saved, StoreError> update(const std::filesystem::path& path, const Change& change);

}  // namespace kr_store::settings
