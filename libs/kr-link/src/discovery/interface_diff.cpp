#include "kr_link/discovery/interface_diff.hpp"

#include <algorithm>

namespace kr_link::discovery {

namespace {

bool holds(const std::vector<kr_sys::InterfaceAddress>& list, const kr_sys::InterfaceAddress& a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

}  // namespace

InterfaceDiff diff_interfaces(const std::map<unsigned, ServedInterface>& before,
                              const std::vector<kr_sys::NetInterface>& wanted) {
  InterfaceDiff d;
  for (const auto& i : wanted) {
    ServedInterface s{i};
    auto old = before.find(i.index);
    if (old != before.end()) {
      s.joined_v4 = old->second.joined_v4;
      s.joined_v6 = old->second.joined_v6;
    } else {
      d.added.push_back(i);
    }
    for (const auto& a : i.addresses) {
      if (old == before.end() || !holds(old->second.itf.addresses, a))
        d.addresses_added.push_back({i.name, a.ip});
    }
    if (old != before.end()) {
      for (const auto& a : old->second.itf.addresses) {
        if (!holds(i.addresses, a)) d.addresses_removed.push_back({i.name, a.ip});
      }
    }
    d.next.emplace(i.index, std::move(s));
  }
  for (const auto& [idx, s] : before) {
    if (!d.next.count(idx)) d.removed.push_back(s);
  }
  d.changed = !d.added.empty() || !d.removed.empty() || !d.addresses_added.empty() ||
              !d.addresses_removed.empty();
  return d;
}

}  // namespace kr_link::discovery
