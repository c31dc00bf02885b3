#pragma once

// Small helpers shared by the conversions of the control kinds.

#include "kr_core/msg/text.hpp"
#include "kr_core/msg/wire_error.hpp"
#include "kr_core/result.hpp"

#include <string>
#include <string_view>

namespace kr_core::msg {

inline Err<WireError> bad_field(std::string_view context) {
  return Err{WireError{WireError::BadField{context}}};
}

// A copy of a text to send, cut to `limit` bytes at a character boundary.
inline std::string cut(const std::string& text, std::size_t limit = kTextLimit) {
  return std::string(cut_text(text, limit));
}

}  // namespace kr_core::msg
