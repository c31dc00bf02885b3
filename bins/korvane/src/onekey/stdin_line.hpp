#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "exit.hpp"

namespace korvane::onekey {

// The longest line read for a code or an answer, line end included.
inline constexpr std::size_t kMaxLineBytes = 64;

// One line of standard input: the bytes up to and including the first line feed, at most
// kMaxLineBytes, fewer at the end of the input. What follows stays in the process's one shared
// input for the next read, so piped input answers the code and then the check question.
std::variant<std::string, Error> read_stdin_line();

}  // namespace korvane::onekey
