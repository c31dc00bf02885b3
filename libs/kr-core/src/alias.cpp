#include "kr_core/alias.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "kr_core/white_space.hpp"

namespace kr_core {

std::string message(AliasError error) {
  switch (error) {
    case AliasError::TooLong:
      return fmt::format("an alias is at most {} bytes", Alias::kMaxBytes);
    case AliasError::Control:
      return "an alias cannot hold a line break, a tab or another control character";
  }
  return {};
}

namespace {

bool holds_control(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && u_charType(c) == U_CONTROL_CHAR) return true;
  }
  return false;
}

}  // namespace

Result<std::optional<Alias>, AliasError> Alias::parse(std::string_view text) {
  text = trim_white_space(text);
  if (text.size() > kMaxBytes) return Err{AliasError::TooLong};
  if (holds_control(text)) return Err{AliasError::Control};
  if (text.empty()) return std::optional<Alias>();
  return std::optional<Alias>(Alias(std::string(text)));
}

Result<std::optional<Alias>, AliasError> Alias::parse(std::optional<std::string_view> text) {
  if (!text) return std::optional<Alias>();
  return parse(*text);
}

std::string AliasClash::message() const {
  switch (kind_) {
    case Kind::TakenName:
      return "that is the name of another computer, " + seat_;
    case Kind::TakenAlias:
      return "that is already what " + seat_ + " is called";
  }
  return {};
}

}  // namespace kr_core
