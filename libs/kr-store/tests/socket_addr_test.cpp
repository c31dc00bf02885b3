#include "kr_store/socket_addr.hpp"

#include <gtest/gtest.h>

namespace kr_store {
namespace {

TEST(SocketAddr, ParsesAndWritesTheStandardForm) {
  struct Case {
    std::string text;
    std::string written;  // empty: refused
  };
  const Case cases[] = {
      {"192.168.1.20:47400", "192.168.1.20:47400"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"[::1]:47400", "[::1]:47400"},
      {"[fe80::1%3]:47400", "[fe80::1%3]:47400"},
      {"[fe80::1%0]:1", "[fe80::1]:1"},
      {"[2001:DB8:0:0:0:0:0:1]:5", "[2001:db8::1]:5"},
      {"[2001:db8:0:0:1:0:0:1]:5", "[2001:db8::1:0:0:1]:5"},     // first of two equal runs
      {"[2001:db8:0:1:1:1:1:1]:5", "[2001:db8:0:1:1:1:1:1]:5"},  // one zero group stays
      {"[::]:9", "[::]:9"},
      {"[::ffff:10.0.0.1]:9", "[::ffff:10.0.0.1]:9"},
      {"[::ffff:a00:1]:9", "[::ffff:10.0.0.1]:9"},
      {"[1::]:9", "[1::]:9"},
      {"[0001:0002:0003:0004:0005:0006:0007:0008]:1", "[1:2:3:4:5:6:7:8]:1"},
      {"1.2.3.4:047400", "1.2.3.4:47400"},
      {"1.2.3.4", ""},
      {"1.2.3.4:65536", ""},
      {"1.2.3.4:", ""},
      {"01.2.3.4:1", ""},
      {"256.1.1.1:1", ""},
      {"1.2.3:1", ""},
      {"1.2.3.4.5:1", ""},
      {"::1:47400", ""},
      {"[::1]", ""},
      {"[1:2:3:4:5:6:7:8:9]:1", ""},
      {"[1::2::3]:1", ""},
      {"[12345::]:1", ""},
      {"[::1%x]:1", ""},
      {"[fe80::1%]:1", ""},
      {"host.lan:47400", ""},
      {" 1.2.3.4:1", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto a = SocketAddr::parse(c.text);
    if (c.written.empty()) {
      EXPECT_FALSE(a.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(a.has_value()) << c.text;
    EXPECT_EQ(a->to_text(), c.written) << c.text;
    EXPECT_EQ(SocketAddr::parse(a->to_text()), a) << c.text;
  }
}

TEST(SocketAddr, Fields) {
  auto a = SocketAddr::parse("[fe80::2%7]:300");
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->v6);
  EXPECT_EQ(a->port, 300);
  EXPECT_EQ(a->scope_id, 7u);
  EXPECT_EQ(a->addr[0], 0xfe);
  EXPECT_EQ(a->addr[1], 0x80);
  EXPECT_EQ(a->addr[15], 2);
  EXPECT_EQ(SocketAddr::v4_of({10, 0, 0, 7}, 80).to_text(), "10.0.0.7:80");
}

}  // namespace
}  // namespace kr_store
