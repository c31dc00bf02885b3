#include "net/pairing/hkdf.hpp"

#include "kr_test/hex.hpp"

#include <gtest/gtest.h>

namespace kr_link::net::pairing {
namespace {

TEST(Hkdf, MatchesRfc5869TestVectors) {
  struct Case {
    const char* name;
    std::string salt, info, okm;
  };
  const std::vector<Case> cases = {
      {"case 1", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 3, no salt or info", "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  const std::vector<std::uint8_t> ikm(22, 0x0b);
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(42);
    hkdf_sha256(kr_test::unhex(c.salt), ikm, kr_test::unhex(c.info), out);
    EXPECT_EQ(kr_test::hex(out), c.okm) << c.name;
  }
}

}  // namespace
}  // namespace kr_link::net::pairing
