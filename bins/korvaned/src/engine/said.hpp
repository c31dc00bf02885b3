#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvaned::engine {

// A notice for the user: a stable snake_case code and its words, in order, each a text or a
// number.
struct Said {
  using Word = std::variant<std::string, std::uint64_t>;

  std::string code;
  std::vector<std::pair<std::string, Word>> words;

  bool operator==(const Said&) const = default;
};

}  // namespace korvaned::engine
