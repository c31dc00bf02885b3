#pragma once

// The JSON value of one answer line as korvane reads it: an object keeps its members in the
// order and the number in which they stand (a repeated name included), integers are told from
// other numbers, and every value knows where it ends in the text, for the position that a
// reading fault names.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kr_core/result.hpp"

namespace kr_api::client::json {

// The deepest nesting of arrays and objects read, the outermost value counting as the first
// level: 127 levels read, 128 are refused.
inline constexpr std::size_t kMaxDepth = 127;

struct Member;

struct Node {
  enum class Type : std::uint8_t {
    null,
    boolean,
    unsigned_int,
    negative_int,
    floating,
    string,
    array,
    object
  };
  Type type = Type::null;
  bool flag = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double floating_value = 0;
  std::string text;
  std::vector<Node> items;
  std::vector<Member> members;
  std::size_t end = 0;  // the offset just past the value in the text
};

// A member of an object: its name and its value.
struct Member {
  std::string first;
  Node second;
};

// Why a text is no JSON value: one of the reader's fixed reasons, and where it stopped.
struct SyntaxFault {
  std::string reason;
  std::size_t at = 0;
};

// One JSON value with only white space around it.
kr_core::Result<Node, SyntaxFault> parse(std::string_view text);

// " at line {} column {}" for an offset into `text`: lines counted from 1, columns in bytes.
std::string position(std::string_view text, std::size_t at);

}  // namespace kr_api::client::json
