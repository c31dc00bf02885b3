#include "kr_link/discovery/interface_diff.hpp"

#include <gtest/gtest.h>

namespace kr_link::discovery {
namespace {

kr_sys::IpAddress v4(std::uint8_t last) {
  kr_sys::IpAddress a;
  a.bytes[0] = 10;
  a.bytes[3] = last;
  return a;
}

kr_sys::NetInterface itf(unsigned index, std::vector<std::uint8_t> lasts) {
  kr_sys::NetInterface i;
  i.name = "eth" + std::to_string(index);
  i.index = index;
  for (auto l : lasts) i.addresses.push_back({v4(l), 24});
  return i;
}

std::map<unsigned, ServedInterface> served(std::vector<kr_sys::NetInterface> list) {
  std::map<unsigned, ServedInterface> out;
  for (auto& i : list) out[i.index] = ServedInterface{i, true, false};
  return out;
}

using A = InterfaceDiff::Address;

TEST(InterfaceDiff, SaysWhatCameWentAndChanged) {
  struct Case {
    const char* what;
    std::vector<kr_sys::NetInterface> before, now;
    std::vector<unsigned> added, removed;
    std::vector<A> addresses_added, addresses_removed;
    bool changed;
  };
  const Case cases[] = {
      {"nothing at all", {}, {}, {}, {}, {}, {}, false},
      {"the same again", {itf(2, {1})}, {itf(2, {1})}, {}, {}, {}, {}, false},
      {"a new interface", {}, {itf(2, {1})}, {2}, {}, {{"eth2", v4(1)}}, {}, true},
      {"an interface gone", {itf(2, {1}), itf(3, {5})}, {itf(3, {5})}, {}, {2}, {}, {}, true},
      {"an address more", {itf(2, {1})}, {itf(2, {1, 7})}, {}, {}, {{"eth2", v4(7)}}, {}, true},
      {"an address less", {itf(2, {1, 7})}, {itf(2, {7})}, {}, {}, {}, {{"eth2", v4(1)}}, true},
      {"the same addresses in another order",
       {itf(2, {1, 7})},
       {itf(2, {7, 1})},
       {},
       {},
       {},
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = diff_interfaces(served(c.before), c.now);
    std::vector<unsigned> added, removed;
    for (const auto& i : d.added) added.push_back(i.index);
    for (const auto& s : d.removed) removed.push_back(s.itf.index);
    EXPECT_EQ(added, c.added);
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(d.addresses_added, c.addresses_added);
    EXPECT_EQ(d.addresses_removed, c.addresses_removed);
    EXPECT_EQ(d.changed, c.changed);
    EXPECT_EQ(d.next.size(), c.now.size());
  }
}

TEST(InterfaceDiff, AnInterfaceStillServedKeepsTheGroupsItJoined) {
  auto before = served({itf(2, {1})});
  auto d = diff_interfaces(before, {itf(2, {1, 9}), itf(4, {3})});
  EXPECT_TRUE(d.next.at(2).joined_v4);
  EXPECT_FALSE(d.next.at(4).joined_v4);  // new: not joined yet
  EXPECT_EQ(d.next.at(2).itf.addresses.size(), 2u);
  // What was joined on an interface gone is said, so the shell can leave it.
  auto gone = diff_interfaces(before, {});
  ASSERT_EQ(gone.removed.size(), 1u);
  EXPECT_TRUE(gone.removed[0].joined_v4);
}

}  // namespace
}  // namespace kr_link::discovery
