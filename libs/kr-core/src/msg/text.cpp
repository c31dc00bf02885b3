#include "kr_core/msg/text.hpp"

#include "kr_core/proto/utf8.hpp"

#include <algorithm>
#include <iterator>

namespace kr_core::msg {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Every code point of the categories Cc and Cf, and the two separators, sorted.
constexpr Range kReplaced[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

}  // namespace

bool is_control_or_format(char32_t c) {
  auto it = std::upper_bound(std::begin(kReplaced), std::end(kReplaced), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kReplaced) && c <= std::prev(it)->last;
}

Result<std::string, WireError> check_text(std::string text, std::string_view context) {
  if (text.size() > kTextLimit) return Err{WireError{WireError::BadField{context}}};
  bool clean = true;
  for (std::size_t i = 0; i < text.size() && clean;) {
    clean = !is_control_or_format(proto::next_code_point(text, i));
  }
  if (clean) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (is_control_or_format(proto::next_code_point(text, i))) {
      out.push_back(' ');
    } else {
      out.append(text, start, i - start);
    }
  }
  return out;
}

std::string_view cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back off continuation bytes so the cut falls where a character begins.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

Result<std::string, WireError> read_detail(proto::Bytes& cursor, std::string_view context) {
  std::string text(reinterpret_cast<const char*>(cursor.data()), cursor.size());
  cursor = cursor.subspan(cursor.size());
  if (!proto::is_utf8(text)) return Err{WireError{WireError::BadField{context}}};
  return check_text(std::move(text), context);
}

}  // namespace kr_core::msg
