#include "kr_link/net/pairing/spake2.hpp"

#include "kr_test/hex.hpp"
#include "net/pairing/labels.hpp"
#include "process_output.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kr_link::net::pairing {
namespace {

using kr_test::hex;
using kr_test::unhex;

// Runs python-spake2 with one command; answers its output lines.
std::vector<std::string> reference(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", KR_TEST_DIR "/spake2_peer.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto run = test::run_process(argv);
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string password_hex(std::uint32_t code) {
  return hex(spake_password(code));
}

std::array<std::uint8_t, kSpakeEntropySize> entropy(std::uint8_t seed) {
  std::array<std::uint8_t, kSpakeEntropySize> e{};
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = static_cast<std::uint8_t>(seed * 131 + i * 7);
  return e;
}

Spake2 side(std::uint32_t code, std::uint8_t seed) {
  const auto pw = spake_password(code);
  const auto e = entropy(seed);
  auto s = Spake2::start(
      pw, {reinterpret_cast<const std::uint8_t*>(kSpakeIdentity.data()), kSpakeIdentity.size()}, e);
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

TEST(Spake2, PasswordIsTheCodesSixDigits) {
  const auto pw = spake_password(7);
  EXPECT_EQ(std::string(pw.begin(), pw.end()), "000007");
  const auto big = spake_password(999999);
  EXPECT_EQ(std::string(big.begin(), big.end()), "999999");
}

TEST(Spake2, GroupElementsFromSeedsMatchReference) {
  for (std::string_view seed : {"symmetric", "M", "N", ""}) {
    const auto ours =
        spake_arbitrary_element({reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()});
    const auto lines = reference({"element", hex(seed)});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(hex(ours), lines[0]) << "seed " << seed;
  }
  EXPECT_EQ(hex(spake_symmetric_point()), reference({"element", hex("symmetric")})[0]);
}

TEST(Spake2, PasswordScalarsMatchReference) {
  for (std::uint32_t code : {0u, 7u, 42u, 123456u, 999999u}) {
    const auto pw = spake_password(code);
    const auto lines = reference({"scalar", hex(pw)});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(hex(spake_password_scalar(pw)), lines[0]) << "code " << code;
  }
}

TEST(Spake2, MessageFromFixedRandomnessMatchesReference) {
  for (std::uint8_t seed : {1, 2, 200}) {
    const auto e = entropy(seed);
    const auto lines =
        reference({"fixed", password_hex(42), hex(kSpakeIdentity), hex(std::span(e))});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(hex(side(42, seed).message()), lines[0]) << "seed " << int(seed);
  }
}

TEST(Spake2, KeyAgreesWithReferenceWhenThisSideSpeaksFirst) {
  const Spake2 ours = start_spake(314159);
  const auto lines =
      reference({"respond", password_hex(314159), hex(kSpakeIdentity), hex(ours.message())});
  ASSERT_EQ(lines.size(), 2u);
  const auto key = ours.finish(unhex(lines[0]));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(hex(*key), lines[1]);
}

TEST(Spake2, KeyAgreesWithReferenceWhenTheOtherSideSpeaksFirst) {
  const auto begun = reference({"begin", password_hex(7), hex(kSpakeIdentity)});
  ASSERT_EQ(begun.size(), 2u);
  const Spake2 ours = start_spake(7);
  const auto key = ours.finish(unhex(begun[0]));
  ASSERT_TRUE(key.ok());
  const auto ended = reference({"end", begun[1], hex(ours.message())});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(hex(*key), ended[0]);
}

TEST(Spake2, WrongCodeGivesDifferentKeysWithReference) {
  // This side types 000042, the other side's window shows 000043, in both orders.
  const Spake2 first = start_spake(42);
  const auto responded =
      reference({"respond", password_hex(43), hex(kSpakeIdentity), hex(first.message())});
  ASSERT_EQ(responded.size(), 2u);
  const auto key1 = first.finish(unhex(responded[0]));
  ASSERT_TRUE(key1.ok());
  EXPECT_NE(hex(*key1), responded[1]);

  const auto begun = reference({"begin", password_hex(43), hex(kSpakeIdentity)});
  ASSERT_EQ(begun.size(), 2u);
  const Spake2 second = start_spake(42);
  const auto key2 = second.finish(unhex(begun[0]));
  ASSERT_TRUE(key2.ok());
  const auto ended = reference({"end", begun[1], hex(second.message())});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_NE(hex(*key2), ended[0]);
}

TEST(Spake2, TwoSidesHereAgreeOnlyOnTheSameCode) {
  const Spake2 a = start_spake(500);
  const Spake2 b = start_spake(500);
  const Spake2 c = start_spake(501);
  const auto ab = a.finish(b.message());
  const auto ba = b.finish(a.message());
  ASSERT_TRUE(ab.ok() && ba.ok());
  EXPECT_EQ(*ab, *ba);
  const auto ac = a.finish(c.message());
  const auto ca = c.finish(a.message());
  ASSERT_TRUE(ac.ok() && ca.ok());
  EXPECT_NE(*ac, *ca);
}

TEST(Spake2, RefusesMessagesThatAreNoSymmetricElement) {
  const Spake2 ours = side(42, 9);
  const Spake2 other = side(42, 10);
  auto with_element = [](std::string_view element_hex) {
    std::vector<std::uint8_t> m = {kSpakeSymmetricSide};
    const auto e = unhex(element_hex);
    m.insert(m.end(), e.begin(), e.end());
    return m;
  };
  std::vector<std::uint8_t> side_a(other.message().begin(), other.message().end());
  side_a[0] = 'A';
  std::vector<std::uint8_t> short_msg(other.message().begin(), other.message().end() - 1);
  std::vector<std::uint8_t> long_msg(other.message().begin(), other.message().end());
  long_msg.push_back(0);
  std::vector<std::uint8_t> reflected(ours.message().begin(), ours.message().end());

  struct Case {
    const char* what;
    std::vector<std::uint8_t> msg;
    SpakeRefusal refusal;
  };
  const std::vector<Case> cases = {
      {"empty", {}, SpakeRefusal::WrongLength},
      {"32 bytes", short_msg, SpakeRefusal::WrongLength},
      {"34 bytes", long_msg, SpakeRefusal::WrongLength},
      {"side A", side_a, SpakeRefusal::WrongSide},
      {"identity element",
       with_element("0100000000000000000000000000000000000000000000000000000000000000"),
       SpakeRefusal::NotAGroupElement},
      {"point of order 2",
       with_element("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
       SpakeRefusal::NotAGroupElement},
      {"y = 2 is on no curve point",
       with_element("0200000000000000000000000000000000000000000000000000000000000000"),
       SpakeRefusal::NotAGroupElement},
      {"y = 3 is outside the prime-order subgroup",
       with_element("0300000000000000000000000000000000000000000000000000000000000000"),
       SpakeRefusal::NotAGroupElement},
      {"non-canonical y = p + 3",
       with_element("f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
       SpakeRefusal::NotAGroupElement},
      {"own message reflected", reflected, SpakeRefusal::Reflected},
  };
  for (const auto& c : cases) {
    const auto key = ours.finish(c.msg);
    ASSERT_FALSE(key.ok()) << c.what;
    EXPECT_EQ(key.error(), c.refusal) << c.what;
  }
}

}  // namespace
}  // namespace kr_link::net::pairing
