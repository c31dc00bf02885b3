#include "kr_link/discovery/announcement.hpp"

#include <gtest/gtest.h>

namespace kr_link::discovery {
namespace {

TEST(Announcement, NamesComeFromTheDrawnValue) {
  auto a = make_announcement(0x00ab'cdef'0123'4567, nullptr, 47400);
  EXPECT_EQ(a.instance_name, "korvane-00abcdef01234567");
  EXPECT_EQ(a.full_name, "korvane-00abcdef01234567._korvane._udp.local.");
  EXPECT_EQ(a.host_name, "korvane-00abcdef01234567.local.");
  EXPECT_EQ(a.port, 47400);
  for (std::uint64_t v : {std::uint64_t{0}, ~std::uint64_t{0}, random_u64()}) {
    auto n = instance_name(v);
    EXPECT_EQ(n.size(), 24u);
    EXPECT_EQ(n.rfind("korvane-", 0), 0u);
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef", 8), std::string::npos) << n;
  }
  EXPECT_EQ(instance_name(0), "korvane-0000000000000000");
  EXPECT_NE(random_u64(), random_u64());
}

TEST(Announcement, TxtPropertiesFollowThePairingWindow) {
  auto a = make_announcement(7, nullptr, 47400);
  struct Case {
    std::optional<std::string_view> window;
    std::uint64_t w;
    std::vector<std::string> txt;
  };
  const Case cases[] = {
      {std::nullopt, 99, {"v=1"}},
      {"desk", 0xff, {"v=1", "pair=1", "n=desk", "w=00000000000000ff"}},
      {"büro 2", 0xfedc'ba98'7654'3210, {"v=1", "pair=1", "n=büro 2", "w=fedcba9876543210"}},
  };
  for (const auto& c : cases) {
    auto r = service_record(a, c.window, c.w);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->txt, c.txt);
    EXPECT_EQ(r->full_name.to_text(), a.full_name);
    EXPECT_EQ(r->service_type.to_text(), kServiceType);
    EXPECT_EQ(r->host_name.to_text(), a.host_name);
    EXPECT_EQ(r->port, 47400);
  }
}

TEST(Announcement, RefusalsCarryTheirPrefix) {
  auto a = make_announcement(7, nullptr, 47400);
  // "n=" and 254 bytes make a property of 256 bytes.
  auto r = service_record(a, std::string(254, 'x'), 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("mDNS record refused: ", 0), 0u) << r.error();
  EXPECT_TRUE(service_record(a, std::string(253, 'x'), 1).ok());

  auto bad = a;
  bad.instance_name = std::string(64, 'k');
  EXPECT_EQ(service_record(bad, std::nullopt, 0).error().rfind("mDNS record refused: ", 0), 0u);

  // Formed, but no responder to take it.
  auto s = announce(a, std::nullopt);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("mDNS announcement failed: ", 0), 0u) << s.error();
  // A refused record is reported as such before any responder is asked.
  EXPECT_EQ(announce(a, std::string(300, 'x')).error().rfind("mDNS record refused: ", 0), 0u);
}

}  // namespace
}  // namespace kr_link::discovery
