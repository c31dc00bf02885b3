#pragma once

// `korvane firewall`: whether firewalld lets the korvaned beside this korvane in, and changing
// that as an administrator.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "exit.hpp"
#include "kr_core/result.hpp"

namespace korvane::firewall {

inline constexpr std::string_view kLogName = "firewall.log";
// A log that a line would take past this is moved to "firewall.log.1" first.
inline constexpr std::uintmax_t kLogLimit = 4 * 1024 * 1024;

Outcome command(const cmd::Firewall& c);

// Appends the line of one `allow` or `remove` to firewall.log in `logs`; a failure is said on
// standard error and nothing more.
void log_append(const std::filesystem::path& logs, std::string_view time, std::string_view action,
                const kr_core::Result<std::string, std::string>& result);

}  // namespace korvane::firewall
