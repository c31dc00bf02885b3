#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr_store {

// How many crash files stay after a crash file is written.
inline constexpr std::size_t kCrashFilesKept = 10;

// One crash file, named "crash-{program}-{number}.txt", the number being the time it was
// written in seconds since 1970-01-01 UTC.
struct CrashFile {
  std::filesystem::path path;
  std::string program;
  std::uint64_t number = 0;
  bool operator==(const CrashFile&) const = default;
};

// The parts of a crash file's name: "crash-<program>-<number>.txt", the program being what lies
// between "crash-" and the last "-", the number decimal digits (optionally after one "+") that
// fit 64 bits, the whole name valid UTF-8. Allocates nothing, so a crash handler can use it.
struct CrashName {
  std::string_view program;
  std::uint64_t number = 0;
};
std::optional<CrashName> parse_crash_name(std::string_view name);

// The crash files in `folder`, newest first (larger number first, then the greater path).
// A folder that cannot be listed gives none; entries that cannot be read are skipped.
std::vector<CrashFile> crash_files(const std::filesystem::path& folder);

// Deletes every crash file in `folder` but the `kCrashFilesKept` newest, whatever program wrote
// them; failures to list or to delete are ignored.
void prune_crash_files(const std::filesystem::path& folder);

}  // namespace kr_store
