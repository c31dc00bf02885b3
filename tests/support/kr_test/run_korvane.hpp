#pragma once

// Runs the korvane program as a real process with no input, its standard output and error
// captured in files.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kr_test/korvane_process.hpp"

namespace korvane_test {

// Runs korvane with `args` and the environment `env`, waiting at most `limit`; as `user` when
// given, inside the network namespace `netns` when one is named.
inline Ran run_korvane(const std::vector<std::string>& args, std::vector<std::string> env = {},
                       std::chrono::seconds limit = std::chrono::seconds(60),
                       std::optional<kr_test::TestUser> user = std::nullopt,
                       const std::string& netns = "") {
  KorvaneProcess korvane(args, std::move(env), KorvaneProcess::Input::Pipe, user, netns);
  if (!korvane.started()) return {};
  korvane.close_input();
  return korvane.finish(limit);
}

}  // namespace korvane_test
