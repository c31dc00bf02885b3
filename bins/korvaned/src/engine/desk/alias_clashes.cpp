#include "engine/desk/alias_clashes.hpp"

#include <algorithm>

namespace korvaned::engine::desk {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  a = trimmed(a);
  b = trimmed(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool AliasClashes::clashes(const kr_core::id::SeatName& seat, const std::string& alias) const {
  for (const auto& name : names_) {
    if (same_name(alias, name) && !same_name(name, seat.view())) return true;
  }
  for (const auto& [other, other_alias] : aliases_) {
    if (same_name(other.view(), seat.view())) continue;
    if (same_name(alias, other.view()) || same_name(alias, other_alias)) return true;
  }
  return false;
}

std::optional<kr_core::id::SeatName> AliasClashes::next() {
  while (at_ != aliases_.end()) {
    const auto& [seat, alias] = *at_;
    ++at_;
    if (clashes(seat, alias)) return seat;
  }
  return std::nullopt;
}

std::vector<kr_core::id::SeatName> seat_range_iter(AliasMap& aliases,
                                                   const std::vector<std::string>& names_in_use) {
  std::vector<kr_core::id::SeatName> dropped;
  AliasClashes clashes(aliases, names_in_use);
  while (auto seat = clashes.next()) dropped.push_back(std::move(*seat));
  for (const auto& seat : dropped) aliases.erase(seat);
  return dropped;
}

}  // namespace korvaned::engine::desk
