#pragma once
// The file that lists the outputs korvaned muted and has not unmuted yet, so that a stop or a
// crash in between leaves a way back: "korvane sound muted 1", then one "output=<id>" line
// each. It exists only while it lists an output.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kr_audio {

inline constexpr std::string_view kMuteMarkerName = "sound-muted";
inline constexpr std::string_view kMuteMarkerHeader = "korvane sound muted 1";
inline constexpr std::string_view kMuteLogTarget = "kr_audio::mute";

// The ids the marker lists, in file order. A missing file lists nothing; a file that cannot
// be read (or is not UTF-8) lists nothing and is logged.
std::vector<std::string> read_marker(const std::filesystem::path& path);

// The ids in the marker's text; nothing unless its first line is the header exactly.
std::vector<std::string> parse_marker(std::string_view text);

// Writes the list whole through "<marker>.new" and a rename; an empty list removes the file.
std::error_code write_marker(const std::vector<std::string>& ids,
                             const std::filesystem::path& path);

// Removes the file; a missing one is success. A failure is logged and returned.
std::error_code remove_if_present(const std::filesystem::path& path);

}  // namespace kr_audio
