#include "kr_core/layout/side.hpp"

namespace kr_core::layout {

std::string_view side_word(Side side) {
  switch (side) {
    case Side::left:
      return "left";
    case Side::right:
      return "right";
    case Side::top:
      return "top";
    case Side::bottom:
      return "bottom";
  }
  return "left";
}

std::string UnknownSideWord::message() const {
  std::string text = "unknown variant `";
  text += word;
  text += "`, expected one of ";
  bool first = true;
  for (Side side : kSides) {
    if (!first) text += ", ";
    first = false;
    text += '`';
    text += side_word(side);
    text += '`';
  }
  return text;
}

Result<Side, UnknownSideWord> side_from_word(std::string_view word) {
  for (Side side : kSides) {
    if (word == side_word(side)) return side;
  }
  return Err{UnknownSideWord{std::string(word)}};
}

}  // namespace kr_core::layout
