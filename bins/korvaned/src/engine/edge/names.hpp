#pragma once
// Comparing seat names as the monitor configuration does: ASCII letters in either case.

#include <algorithm>
#include <string_view>

namespace korvaned::engine::edge {

inline bool same_name_any_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace korvaned::engine::edge
