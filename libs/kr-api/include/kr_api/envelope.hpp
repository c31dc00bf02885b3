#pragma once

// One line of the local API in either direction: {"api":8,"build":"0.9.0","body":...}.

#include <string>

#include "kr_api/response.hpp"

namespace kr_api {

// Longest answer line korvane reads, its line feed not counted.
inline constexpr std::size_t kMaxAnswerBytes = 65536;

// The whole answer line for `response`, its line feed included.
std::string answer_line(const Response& response);

}  // namespace kr_api
