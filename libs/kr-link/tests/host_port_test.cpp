#include "kr_link/quic/host_port.hpp"

#include <gtest/gtest.h>

namespace kr_link::quic {
namespace {

TEST(HostPort, ReadsTypedAddresses) {
  const std::vector<std::pair<std::string, HostPort>> cases = {
      {"desk-pc.local:47400", {"desk-pc.local", "desk-pc.local:47400", 47400}},
      {"[fe80::1%3]:47400", {"fe80::1%3", "[fe80::1%3]:47400", 47400}},
      {"192.168.1.20:1", {"192.168.1.20", "192.168.1.20:1", 1}},
      {"  my_host:+65535\t", {"my_host", "my_host:+65535", 65535}},
      {"[::1]:80", {"::1", "[::1]:80", 80}},
  };
  for (const auto& [text, want] : cases) {
    const auto got = HostPort::parse(text);
    ASSERT_TRUE(got.ok()) << text;
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(HostPort, RefusesWhatIsNoAddressWithTheTextAsPassed) {
  for (std::string text :
       {"fe80::1:47400", "desk:0", "desk:65536", ":47400", "[desk]:47400", "desk",
        "desk:", "desk:+", "desk:-1", "desk:4a", "de sk:1", "[]:1", "[:1", "desk.local:99999999999",
        "", " desk:0 ", "dësk:1", "[fe80::1 ]:1"}) {
    const auto got = HostPort::parse(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error(), NotAnAddress{text});
  }
}

}  // namespace
}  // namespace kr_link::quic
