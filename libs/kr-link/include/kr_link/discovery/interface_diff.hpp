#pragma once

// What changed between two listings of the interfaces the responder serves: which interfaces
// came and went, and which addresses each gained or lost. The responder's shell joins and leaves
// the mDNS groups and reports from it.

#include <map>
#include <string>
#include <vector>

#include "kr_sys/net_interfaces.hpp"

namespace kr_link::discovery {

// An interface served, with the mDNS groups joined on it.
struct ServedInterface {
  kr_sys::NetInterface itf;
  bool joined_v4 = false;
  bool joined_v6 = false;
  bool operator==(const ServedInterface&) const = default;
};

struct InterfaceDiff {
  struct Address {
    std::string interface;
    kr_sys::IpAddress ip;
    bool operator==(const Address&) const = default;
  };
  std::vector<kr_sys::NetInterface> added;
  std::vector<ServedInterface> removed;
  std::vector<Address> addresses_added;
  std::vector<Address> addresses_removed;
  // The interfaces served now, each keeping the groups it had joined before.
  std::map<unsigned, ServedInterface> next;
  // Anything came, went or changed its addresses: searches start again.
  bool changed = false;
};

// `wanted`: the interfaces to serve from now on, as listed.
InterfaceDiff diff_interfaces(const std::map<unsigned, ServedInterface>& before,
                              const std::vector<kr_sys::NetInterface>& wanted);

}  // namespace kr_link::discovery
