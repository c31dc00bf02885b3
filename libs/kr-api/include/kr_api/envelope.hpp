#pragma once

// One line of the local API in either direction: {"api":8,"build":"0.9.0","body":...}.

#include <string>

#include "kr_api/json_write.hpp"
#include "kr_api/request.hpp"
#include "kr_api/response.hpp"
#include "kr_core/version.hpp"

namespace kr_api {

// Longest answer line korvane reads, its line feed not counted.
inline constexpr std::size_t kMaxAnswerBytes = 65536;
// Longest request line korvane sends, its line feed not counted: with the line feed it is the
// longest line korvaned reads.
inline constexpr std::size_t kMaxRequestJsonBytes = 65535;

// The whole line carrying `body`, its line feed included.
template <class Body>
std::string envelope_line(const Body& body) {
  std::string line = "{\"api\":";
  json::write_unsigned(line, kr_core::kApiVersion);
  line += ",\"build\":";
  json::write_string(line, kr_core::kVersion);
  line += ",\"body\":";
  json::write(line, body);
  line += "}\n";
  return line;
}

// The whole answer line for `response`, its line feed included.
std::string answer_line(const Response& response);

// The whole request line for `request`, its line feed included.
std::string request_line(const Request& request);

}  // namespace kr_api
