#include "kr_link/discovery/found_service.hpp"

#include <gtest/gtest.h>

namespace kr_link::discovery {
namespace {

asio::ip::udp::endpoint ep(const char* ip, std::uint16_t port = 47400) {
  return {asio::ip::make_address(ip), port};
}

TEST(IsLocalAddress, PrivateAndLinkLocalButNoVpn) {
  struct Case {
    const char* ip;
    bool local;
  };
  const Case cases[] = {
      {"10.211.0.1", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"192.168.1.4", true},
      {"169.254.3.3", true},
      {"fe80::1", true},
      {"fd00::4", true},
      {"fc00::1", true},
      {"::ffff:192.168.1.4", true},
      {"172.16.0.2", false},
      {"::ffff:172.16.0.2", false},
      {"100.64.0.1", false},
      {"100.101.102.103", false},
      {"100.127.255.255", false},
      {"203.0.113.5", false},
      {"127.0.0.1", false},
      {"0.0.0.0", false},
      {"::1", false},
      {"::", false},
      {"2001:db8::1", false},
      {"172.32.0.1", false},
      {"2606:4700:110::1", false},
      {"fd7a:115c:a1e0::5", false},
      {"fd7a:115c:a1e1::5", true},
      {"fec0::1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_address(ep(c.ip)), c.local) << c.ip;
  EXPECT_FALSE(is_local_address(ep("192.168.1.4", 0)));
}

FoundService service(std::string name, bool pairing = false) {
  return FoundService{std::move(name), {ep("10.211.0.1")}, std::nullopt, pairing};
}

TEST(FoundServices, EvictsTheOldestResolutionWhenFull) {
  FoundServices found;
  for (std::size_t i = 0; i < kMaxFoundServices; ++i)
    found.insert(service("s" + std::to_string(i)));
  // Resolving a known instance again gives it a new sequence number and evicts nothing.
  found.insert(service("s0", true));
  EXPECT_EQ(found.size(), kMaxFoundServices);
  found.insert(service("new"));
  EXPECT_EQ(found.size(), kMaxFoundServices);
  EXPECT_TRUE(found.find("s0"));
  EXPECT_FALSE(found.find("s1"));
  EXPECT_TRUE(found.find("new"));
  ASSERT_EQ(found.pairing_windows().size(), 1u);
  EXPECT_EQ(found.pairing_windows()[0].fullname, "s0");
  found.remove("s0");
  found.remove("never-there");
  EXPECT_FALSE(found.find("s0"));
  EXPECT_EQ(found.size(), kMaxFoundServices - 1);
  // Names are compared byte for byte.
  EXPECT_FALSE(found.find("NEW"));
}

}  // namespace
}  // namespace kr_link::discovery
