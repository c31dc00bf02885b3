#pragma once

// korvaned's status answer, read from its answer line by korvane's own reader.

#include <optional>
#include <string>
#include <variant>

#include "kr_api/client/read_answer.hpp"

namespace kr_test {

// The status in the answer line `line`; none when the line is no status answer.
inline std::optional<kr_api::Status> read_status(const std::string& line) {
  auto answer = kr_api::client::read_answer(line);
  if (!answer.ok()) return std::nullopt;
  if (const auto* status = std::get_if<kr_api::Status>(&answer.value().value)) return *status;
  return std::nullopt;
}

}  // namespace kr_test
