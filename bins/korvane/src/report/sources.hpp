#pragma once

// The report's bounded reads of the files it shows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvane::report {

// The bytes read, or the error that stopped the reading.
struct Read {
  std::optional<std::string> bytes;
  std::error_code error;
};

// At most `cap` bytes of the regular file at `path`: its first ones, or with `from_end` its
// last ones. Anything but a regular file is refused without waiting on it.
Read read_part(const std::filesystem::path& path, std::uint64_t cap, bool from_end);

// Whether `ec` says that the file does not exist.
bool is_missing(const std::error_code& ec);

// The names in `folder` that begin with `prefix`, in the listing's order; none when the folder
// cannot be listed.
std::vector<std::string> names_with_prefix(const std::filesystem::path& folder,
                                           std::string_view prefix);

}  // namespace korvane::report
