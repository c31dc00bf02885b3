#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "exit.hpp"

namespace korvane::hotkey {

inline constexpr std::string_view kUserPlaceholder = "YOUR_USER";

// `text` as one word for a POSIX shell: bare when it holds only characters no shell treats
// specially, else in single quotes (a single quote inside written as '\'').
std::string shell_word(std::string_view text);

// The user the Linux snippet names: USER, or SUDO_USER when USER is "root" and SUDO_USER is
// set; the placeholder when USER is not set or not valid UTF-8.
std::string user_name(const std::optional<std::string>& user,
                      const std::optional<std::string>& sudo_user);

// The snippet for `flavour` (auto already resolved), with this program's path `exe`, the
// computer `peer` and the user name `user`.
std::string snippet(Flavour flavour, std::string_view exe, std::string_view peer,
                    std::string_view user);

// Prints the snippet for `c`, with this program's own path.
Outcome run(const cmd::Hotkey& c);

}  // namespace korvane::hotkey
