#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kr_core/result.hpp"
#include "kr_store/store_error.hpp"

namespace kr_store {

// Permission bits of what the store creates. Folders are the user's alone; ordinary files get
// the usual bits less the umask; a secret file is the user's alone.
inline constexpr std::uint32_t kFolderMode = 0700;
inline constexpr std::uint32_t kFileMode = 0666;
inline constexpr std::uint32_t kSecretFileMode = 0600;

// The parent folder of a path; "." for a path without one.
std::filesystem::path parent_folder(const std::filesystem::path& path);

// Creates `dir` and every missing folder above it (mode kFolderMode); `Io` names `dir`.
kr_core::Status<StoreError> create_folders(const std::filesystem::path& dir);

// Replaces `target` whole: writes a temporary file beside it ("{name}.{pid}-{n}.tmp"), flushes
// it, renames it over the target and flushes the folder. Creates the parent folder. The target
// is either replaced completely or left as it was; `Io` names the target. All whole-file
// writes of the process go one at a time.
kr_core::Status<StoreError> write_whole(const std::filesystem::path& target, std::string_view bytes,
                                        std::uint32_t mode = kFileMode);

// ".{pid}-{n}": a suffix that makes a temporary name unique among every name this process and
// every other running process make with it.
std::string unique_suffix();

// Where replacing a file through a temporary one went wrong.
enum class ReplaceStep : std::uint8_t { create, write, rename };
struct ReplaceFailure {
  ReplaceStep step;
  IoError cause;
};

// Replaces `target` through `temp`, a name beside it that is the caller's alone: creates `temp`
// exclusively (a file of an earlier process with the same id under that name goes first),
// writes `bytes`, flushes, renames it over `target` and flushes the folder. On failure `temp`
// is gone and `target` is as it was, except when only the folder flush failed (step rename).
std::optional<ReplaceFailure> replace_through(const std::filesystem::path& temp,
                                              const std::filesystem::path& target,
                                              std::string_view bytes, std::uint32_t mode);

// Whether `name` is a temporary name of write_whole ("{name}.{pid}-{n}.tmp"); `pid` is set to
// the writer's process id when it is.
bool is_temporary_name(std::string_view name, std::uint32_t& pid);
// Whether `name` is a temporary name made by putting unique_suffix() after `stem`
// ("{stem}.{pid}-{n}"), as a saver of one file makes beside it; `pid` as above.
bool is_temporary_of(std::string_view name, std::string_view stem, std::uint32_t& pid);

// Removes from `folder` the temporary files that another process left behind (a writer killed
// before its rename): write_whole's, or with `stem` only those made from it. This process's own
// are left to their writers, and so are those of a writer that still runs. Run at start, while
// the instance lock keeps every other korvaned out. Returns how many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::string_view stem = {});

}  // namespace kr_store
