#pragma once

// What staging's folders are made with, and how its failures read: a sentence naming the path,
// a colon and the cause.

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kr_files::stage {

// Staging is this user's alone; the receive folder and the offer's folders get the usual mode.
inline constexpr std::uint32_t kPrivateMode = 0700;
inline constexpr std::uint32_t kFolderMode = 0777;

// `what` holds one "{}" for `name`.
inline std::string failed(std::string_view what, std::string_view name, std::string_view why) {
  return fmt::format(fmt::runtime(what), name) + ": " + std::string(why);
}
inline std::string failed_at(std::string_view what, const std::filesystem::path& path,
                             std::error_code ec) {
  return failed(what, path.string(), ec.message());
}

}  // namespace kr_files::stage
