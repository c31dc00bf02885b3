#include "kr_link/discovery/txt.hpp"

#include "kr_link/discovery/dns_message.hpp"
#include "kr_link/discovery/dns_name.hpp"

namespace kr_link::discovery {

std::vector<TxtProperty> parse_txt(const std::vector<std::string>& strings) {
  std::vector<TxtProperty> out;
  for (const auto& s : strings) {
    auto eq = s.find('=');
    std::string key = s.substr(0, eq);
    if (key.empty()) continue;
    bool seen = false;
    for (const auto& p : out) seen = seen || equal_ignoring_ascii_case(p.key, key);
    if (seen) continue;
    TxtProperty p{std::move(key), std::nullopt};
    if (eq != std::string::npos) p.value = s.substr(eq + 1);
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::string> txt_value(const std::vector<TxtProperty>& properties,
                                     std::string_view key) {
  for (const auto& p : properties) {
    if (!equal_ignoring_ascii_case(p.key, key)) continue;
    if (!p.value || !is_utf8(*p.value)) return std::string();
    return *p.value;
  }
  return std::nullopt;
}

kr_core::Result<std::string, std::string> txt_string(std::string_view key, std::string_view value) {
  if (key.empty()) return kr_core::Err{std::string("a TXT property needs a key")};
  for (char c : key) {
    if (c < 0x20 || c > 0x7e) {
      return kr_core::Err{std::string("the TXT key ") + std::string(key) +
                          " is not printable ASCII"};
    }
    if (c == '=') {
      return kr_core::Err{std::string("the TXT key ") + std::string(key) + " holds \"=\""};
    }
  }
  std::string s = std::string(key) + "=" + std::string(value);
  if (s.size() > kMaxTxtStringLength) {
    return kr_core::Err{std::string("the TXT property ") + std::string(key) +
                        " is longer than 255 bytes"};
  }
  return s;
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= text.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace kr_link::discovery
