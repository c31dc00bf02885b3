#include "kr_link/quic/admission.hpp"

#include <gtest/gtest.h>

namespace kr_link::quic {
namespace {

AdmissionKey key(const char* text) {
  return AdmissionKey::of(asio::ip::make_address(text));
}

TEST(Admission, KeysFoldMappedAddressesAndLinkLocalPrefixes) {
  auto mapped = key("::ffff:192.0.2.7");
  EXPECT_EQ(mapped.address, asio::ip::make_address("192.0.2.7"));
  EXPECT_FALSE(mapped.prefix);

  auto v6 = key("2001:db8:1:2:3:4:5:6");
  ASSERT_TRUE(v6.prefix);
  EXPECT_EQ(*v6.prefix, key("2001:db8:1:2:ffff::1").prefix.value());
  EXPECT_NE(*v6.prefix, key("2001:db8:1:3::1").prefix.value());

  // Every link-local sender, on any interface, shares the one prefix fe80::.
  auto l1 = key("fe80::1%1"), l2 = key("fe80:0:0:5::2%2");
  ASSERT_TRUE(l1.prefix && l2.prefix);
  EXPECT_EQ(*l1.prefix, *l2.prefix);
  EXPECT_EQ(asio::ip::address_v6(*l1.prefix), asio::ip::make_address_v6("fe80::"));
}

TEST(Admission, PerAddressLimitAndRelease) {
  HandshakeCounts c;
  auto k = key("192.0.2.7");
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(c.admit(k, HandshakeLimits::stranger())) << i;
  EXPECT_FALSE(c.admit(k, HandshakeLimits::stranger()));
  EXPECT_FALSE(c.admit(key("::ffff:192.0.2.7"), HandshakeLimits::known()));
  EXPECT_TRUE(c.admit(key("192.0.2.8"), HandshakeLimits::stranger()));
  c.release(k);
  EXPECT_TRUE(c.admit(k, HandshakeLimits::stranger()));
  for (int i = 0; i < 16; ++i) c.release(k);
  c.release(key("192.0.2.8"));
  EXPECT_EQ(c.total(), 0u);
  EXPECT_EQ(c.of_address(k.address), 0u);
  c.release(k);  // more releases than admissions stop at zero
  EXPECT_EQ(c.total(), 0u);
}

TEST(Admission, PrefixLimitHoldsForStrangersOnly) {
  HandshakeCounts c;
  char text[64];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(text, sizeof text, "2001:db8::%x", i + 1);
    ASSERT_TRUE(c.admit(key(text), HandshakeLimits::stranger())) << i;
  }
  EXPECT_FALSE(c.admit(key("2001:db8::ff"), HandshakeLimits::stranger()));
  EXPECT_TRUE(c.admit(key("2001:db8::ff"), HandshakeLimits::known()));
  EXPECT_EQ(c.of_prefix(*key("2001:db8::1").prefix), 33u);
}

TEST(Admission, TotalsLeaveRoomForKnownComputers) {
  HandshakeCounts c;
  char text[64];
  for (int i = 0; i < 56; ++i) {
    std::snprintf(text, sizeof text, "198.51.%d.%d", i / 200, i % 200 + 1);
    ASSERT_TRUE(c.admit(key(text), HandshakeLimits::stranger())) << i;
  }
  EXPECT_FALSE(c.admit(key("203.0.113.1"), HandshakeLimits::stranger()));
  for (int i = 0; i < 8; ++i) {
    std::snprintf(text, sizeof text, "203.0.113.%d", i + 10);
    ASSERT_TRUE(c.admit(key(text), HandshakeLimits::known())) << i;
  }
  EXPECT_FALSE(c.admit(key("203.0.113.99"), HandshakeLimits::known()));
  EXPECT_EQ(c.total(), 64u);
}

TEST(Admission, PairingLimits) {
  HandshakeCounts c;
  auto lim = HandshakeLimits::pairing();
  EXPECT_TRUE(c.admit(key("192.0.2.1"), lim));
  EXPECT_TRUE(c.admit(key("192.0.2.1"), lim));
  EXPECT_FALSE(c.admit(key("192.0.2.1"), lim));
  EXPECT_TRUE(c.admit(key("2001:db8::1"), lim));
  EXPECT_TRUE(c.admit(key("2001:db8::2"), lim));
  EXPECT_TRUE(c.admit(key("2001:db8::3"), lim));
  EXPECT_TRUE(c.admit(key("2001:db8::4"), lim));
  EXPECT_FALSE(c.admit(key("2001:db8::5"), lim));  // a fifth from one /64
  EXPECT_TRUE(c.admit(key("192.0.2.2"), lim));
  EXPECT_TRUE(c.admit(key("192.0.2.3"), lim));
  EXPECT_FALSE(c.admit(key("192.0.2.4"), lim));  // the ninth
}

}  // namespace
}  // namespace kr_link::quic
