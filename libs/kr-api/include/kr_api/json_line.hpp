#pragma once

// Parsing one line of the local API into a JSON value, with the limits a line from outside
// needs: at most kMaxDepth levels of arrays and objects, and (for an envelope) no member of
// the outermost object written twice. Nested objects keep the last of a repeated member.

#include <cstddef>
#include <string>
#include <string_view>

#include "kr_api/json_read.hpp"
#include "kr_core/result.hpp"

namespace kr_api::json {

// The deepest nesting of arrays and objects read in a request line, the envelope counting as
// the first level: a line from outside cannot make the reader recurse without end.
inline constexpr std::size_t kMaxDepth = 128;
// Longest fault description put into an answer.
inline constexpr std::size_t kMaxFaultBytes = 200;

struct LineOptions {
  bool refuse_repeated_top_members = true;
};

// The value, or the one-line description of why the text is no JSON value.
kr_core::Result<Value, std::string> parse_line(std::string_view text, LineOptions options = {});

}  // namespace kr_api::json
