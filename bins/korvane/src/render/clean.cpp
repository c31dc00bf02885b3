#include "render/clean.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kr_api/utf8.hpp"

namespace korvane::render {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_hidden(std::uint32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the valid sequence `s` (one UTF-8 character).
std::uint32_t code_point(std::string_view s) {
  const auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i]));
  };
  switch (s.size()) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Calls f(bytes, code point) for each character of `text`; invalid sequences come as U+FFFD.
template <class F>
void each_character(std::string_view text, F&& f) {
  while (!text.empty()) {
    std::size_t invalid = 0;
    const std::size_t n = kr_api::utf8_sequence(text, invalid);
    if (n == 0) {
      f(kReplacement, 0xFFFD);
      text.remove_prefix(invalid == 0 ? 1 : invalid);
      continue;
    }
    f(text.substr(0, n), code_point(text.substr(0, n)));
    text.remove_prefix(n);
  }
}

}  // namespace

std::string clean(std::string_view text) {
  std::string out;
  out.reserve((text.size() + 3) / 4);
  each_character(text, [&](std::string_view bytes, std::uint32_t c) {
    if (is_hidden(c)) {
      out += ' ';
    } else {
      out += bytes;
    }
  });
  return out;
}

std::string clean_lines(std::string_view text) {
  std::string out;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view piece = text.substr(0, end);
    text.remove_prefix(end == text.npos ? text.size() : end + 1);
    // Keep the line up to its last character that is not white space.
    std::string line;
    std::size_t keep = 0;
    each_character(piece, [&](std::string_view bytes, std::uint32_t c) {
      line += is_hidden(c) ? std::string_view(" ") : bytes;
      if (!is_white_space(c) && !is_hidden(c)) keep = line.size();
    });
    line.resize(keep);
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  each_character(text, [&](std::string_view bytes, std::uint32_t c) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (is_hidden(c)) {
      std::string digits;
      for (std::uint32_t v = c; v != 0 || digits.empty(); v >>= 4)
        digits.insert(0, 1, kHex[v & 15]);
      out += "\\u{" + digits + "}";
    } else {
      out += bytes;
    }
  });
  out += '"';
  return out;
}

void append_item(std::string& list, std::string_view item) {
  if (!list.empty()) list += ", ";
  list += item;
}

std::string digits(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t invalid = 0;
    const std::size_t n = kr_api::utf8_sequence(text.substr(at), invalid);
    // An invalid sequence is no white space.
    const std::size_t len = n == 0 ? std::max<std::size_t>(invalid, 1) : n;
    if (n == 0 || !is_white_space(code_point(text.substr(at, n)))) {
      begin = std::min(begin, at);
      end = at + len;
    }
    at += len;
  }
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

std::string seat_label(std::string_view name, const std::optional<std::string>& alias) {
  if (!alias) return clean(name);
  return clean(name) + " (" + clean(*alias) + ")";
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Every byte but a continuation byte starts a character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace korvane::render
