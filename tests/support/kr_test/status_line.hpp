#pragma once

// korvaned's status answer, read from its answer line by korvane's own reader, and asked of a
// computer.

#include <gtest/gtest.h>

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

// The status of `computer`, anything whose `ask` sends one request line of the local API and
// gives the answer line; a failure, and an empty status, when the answer is no status.
template <class Asker>
kr_api::Status status_of(const Asker& computer) {
  const std::string line = computer.ask(R"({"op":"status"})");
  auto read = read_status(line);
  if (!read) ADD_FAILURE() << "no status: " << line;
  return read.value_or(kr_api::Status{});
}

}  // namespace kr_test
