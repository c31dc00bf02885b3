#include "kr_ddc/capabilities.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "kr_core/text_case.hpp"

namespace kr_ddc {
namespace {

template <class T>
using Result = kr_core::Result<T, std::string>;

// Monitors put spaces, tabs and line ends between tokens as they please; NULs end some strings.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
}

bool is_hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool is_tag_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

std::size_t skip_blanks(std::string_view s, std::size_t at) {
  while (at < s.size() && is_blank(s[at])) ++at;
  return at;
}

// The position of the ")" that closes the "(" at `open`.
Result<std::size_t> closing(std::string_view s, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')' && --depth == 0) return i;
  }
  return kr_core::Err{fmt::format("the parenthesis at {} is never closed", open)};
}

std::uint8_t hex_byte(char high, char low) {
  auto digit = [](char c) {
    return static_cast<std::uint8_t>(std::isdigit(static_cast<unsigned char>(c))
                                         ? c - '0'
                                         : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  };
  return static_cast<std::uint8_t>(digit(high) << 4 | digit(low));
}

// A run of hex digits as bytes, two digits each: monitors often leave out the spaces.
Result<std::vector<std::uint8_t>> hex_run(std::string_view s, std::size_t& at) {
  const std::size_t begin = at;
  while (at < s.size() && is_hex(s[at])) ++at;
  if ((at - begin) % 2 != 0) {
    return kr_core::Err{fmt::format("an odd number of hex digits at {}", begin)};
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = begin; i < at; i += 2) bytes.push_back(hex_byte(s[i], s[i + 1]));
  return bytes;
}

// The values listed in a code's parentheses; a nested list under a value is passed over.
Result<std::vector<std::uint8_t>> value_list(std::string_view s) {
  std::vector<std::uint8_t> values;
  for (std::size_t at = skip_blanks(s, 0); at < s.size(); at = skip_blanks(s, at)) {
    if (s[at] == '(') {
      auto end = closing(s, at);
      if (!end) return kr_core::Err{std::move(end.error())};
      at = *end + 1;
      continue;
    }
    if (!is_hex(s[at])) return kr_core::Err{fmt::format("'{}' at {} in a value list", s[at], at)};
    auto run = hex_run(s, at);
    if (!run) return kr_core::Err{std::move(run.error())};
    values.insert(values.end(), run->begin(), run->end());
  }
  return values;
}

// The codes of a `vcp` entry, each with the values in the parentheses after it.
kr_core::Status<std::string> read_vcp(std::string_view s, DeclaredCapabilities& out) {
  std::optional<std::uint8_t> last;
  for (std::size_t at = skip_blanks(s, 0); at < s.size(); at = skip_blanks(s, at)) {
    if (s[at] == '(') {
      if (!last) return kr_core::Err{fmt::format("a value list at {} follows no code", at)};
      auto end = closing(s, at);
      if (!end) return kr_core::Err{std::move(end.error())};
      auto values = value_list(s.substr(at + 1, *end - at - 1));
      if (!values) return kr_core::Err{std::move(values.error())};
      auto& listed = out.vcp[*last];
      listed.insert(listed.end(), values->begin(), values->end());
      last.reset();
      at = *end + 1;
      continue;
    }
    if (!is_hex(s[at]))
      return kr_core::Err{fmt::format("'{}' at {} among the VCP codes", s[at], at)};
    auto run = hex_run(s, at);
    if (!run) return kr_core::Err{std::move(run.error())};
    for (auto code : *run) out.vcp.try_emplace(code);
    last = run->back();
  }
  return kr_core::kOk;
}

std::string_view trimmed(std::string_view s) {
  std::size_t begin = skip_blanks(s, 0), end = s.size();
  while (end > begin && is_blank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

}  // namespace

kr_core::Result<DeclaredCapabilities, std::string> parse_capabilities(std::string_view text) {
  std::string_view s = trimmed(text);
  // The whole string in one pair of parentheses, as the standard writes it; many monitors
  // leave them out.
  if (s.starts_with('(')) {
    auto end = closing(s, 0);
    if (end && *end == s.size() - 1) s = s.substr(1, s.size() - 2);
  }
  DeclaredCapabilities out;
  for (std::size_t at = skip_blanks(s, 0); at < s.size(); at = skip_blanks(s, at)) {
    const std::size_t tag_begin = at;
    while (at < s.size() && is_tag_char(s[at])) ++at;
    const std::string_view tag = s.substr(tag_begin, at - tag_begin);
    at = skip_blanks(s, at);
    if (tag.empty() || at >= s.size() || s[at] != '(') {
      return kr_core::Err{fmt::format("no entry of the form tag(...) at {}", tag_begin)};
    }
    auto end = closing(s, at);
    if (!end) return kr_core::Err{std::move(end.error())};
    const std::string_view content = s.substr(at + 1, *end - at - 1);
    if (kr_core::equal_ignoring_ascii_case(tag, "model")) {
      out.model = std::string(trimmed(content));
    } else if (kr_core::equal_ignoring_ascii_case(tag, "vcp")) {
      auto read = read_vcp(content, out);
      if (!read) return kr_core::Err{std::move(read.error())};
    }
    at = *end + 1;
  }
  return out;
}

std::vector<std::uint8_t> declared_inputs(const DeclaredCapabilities& capabilities) {
  auto it = capabilities.vcp.find(0x60);
  if (it == capabilities.vcp.end()) return {};
  std::vector<std::uint8_t> values = it->second;
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

}  // namespace kr_ddc
