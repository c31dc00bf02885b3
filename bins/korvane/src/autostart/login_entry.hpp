#pragma once

// The login entry: a desktop entry in the user's autostart folder that the desktop session
// reads at every login, naming the korvaned beside this korvane.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "exit.hpp"

namespace korvane::autostart {

inline constexpr std::string_view kEntryName = "korvane.desktop";

// The entry's path: $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) and kEntryName;
// an error when there is no home folder to put it in.
std::variant<std::filesystem::path, Failure> entry_path();

// The `Exec` value that starts korvaned at `path` with no arguments, or why no entry can name it
// (not UTF-8, a control character, a double quote, not absolute, or one of ' $ ` % \ that the
// session's systemd cannot start).
std::variant<std::string, Failure> command_line(const std::filesystem::path& path);

// The whole entry for the command line `exec`.
std::string entry_text(std::string_view exec);

// How an entry stands against the command line this korvane would write.
enum class EntryState {
  Missing,      // no file
  SwitchedOff,  // the session is told to skip it (Hidden=true, X-GNOME-Autostart-enabled=false)
  Ours,         // its Exec is byte for byte ours
  Foreign,      // it starts something else
};

// Judges the entry's text; `exec` is none when this korvane can write no command line.
EntryState judge_entry(std::string_view text, const std::optional<std::string>& exec);

// The entry's text, none when there is no file; "cannot read {file}: {}" otherwise.
std::variant<std::optional<std::string>, Failure> read_entry(const std::filesystem::path& file);
// Replaces the entry whole with `text`; "cannot write {file}: {}".
Outcome write_entry(const std::filesystem::path& file, std::string_view text);
// Removes the entry (a missing one is fine); "cannot remove {file}: {}".
Outcome remove_entry(const std::filesystem::path& file);

}  // namespace korvane::autostart
