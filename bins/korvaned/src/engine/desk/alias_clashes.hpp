#pragma once

// Aliases that would pass one computer off as another, found and dropped.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr_core/id.hpp"

namespace korvaned::engine::desk {

using AliasMap = std::map<kr_core::id::SeatName, std::string>;

// Two texts name the same computer when they are equal once trimmed of white space at both ends
// and lower-cased.
bool same_name(std::string_view a, std::string_view b);

// Walks the entries of an alias map, in map order, yielding the seats whose alias clashes: the
// alias is the same name as a name in use, another entry's seat or another entry's alias (the
// seat's own name excepted).
class AliasClashes {
 public:
  AliasClashes(const AliasMap& aliases, const std::vector<std::string>& names_in_use)
      : aliases_(aliases), names_(names_in_use), at_(aliases.begin()) {}
  std::optional<kr_core::id::SeatName> next();

 private:
  bool clashes(const kr_core::id::SeatName& seat, const std::string& alias) const;

  const AliasMap& aliases_;
  const std::vector<std::string>& names_;
  AliasMap::const_iterator at_;
};

// Drops every clashing entry, all found before any is dropped, so two seats given the same alias
// both lose it; gives the seats whose aliases were dropped, in map order.
std::vector<kr_core::id::SeatName> seat_range_iter(AliasMap& aliases,
                                                   const std::vector<std::string>& names_in_use);

}  // namespace korvaned::engine::desk
