#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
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

// The crash files in `folder`, newest first (larger number first, then the greater path).
// A folder that cannot be listed gives none; entries that cannot be read are skipped.
std::vector<CrashFile> crash_files(const std::filesystem::path& folder);

// Deletes every crash file in `folder` but the `kCrashFilesKept` newest, whatever program wrote
// them; failures to list or to delete are ignored.
void prune_crash_files(const std::filesystem::path& folder);

}  // namespace kr_store
