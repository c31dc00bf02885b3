#pragma once

// The two lines that say which build this is and which system it runs on, for the bug report.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Where the system's name is read, the first file that names it winning.
inline const std::filesystem::path kOsReleaseFiles[] = {"/etc/os-release", "/usr/lib/os-release"};
// The most read of one os-release file; the name stands near its top.
inline constexpr std::size_t kOsReleaseReadCap = 65536;

// The value of `key` in os-release text: the first `KEY=value` line for it, its value unquoted
// as the shell would (double quotes with \" \\ \$ \` escapes, or single quotes); none when no
// line sets it.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

// The system's name: PRETTY_NAME of the first of `files` that sets one (cleaned for the
// terminal), else "Linux".
std::string os_name(std::span<const std::filesystem::path> files);

// "Build: {processor} on linux" (kr_core::kArchitecture, "x86_64" on a PC) and "OS: {name}, kernel
// {release}" ("?" for an unknown release).
std::vector<std::string> version_lines(
    std::span<const std::filesystem::path> os_release_files = kOsReleaseFiles);

}  // namespace korvane
