#include "kr_link/net/pairing/proof.hpp"

#include "kr_test/hex.hpp"
#include "net/pairing/labels.hpp"
#include "process_output.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kr_link::net::pairing {
namespace {

using kr_core::id::SeatId;
using kr_test::hex;

Secret stepped_from(std::uint8_t start) {
  Secret s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(start + i * 3);
  return s;
}

struct Transcript {
  SeatId joiner{stepped_from(1)};
  SeatId listener{stepped_from(100)};
  Secret spake_key = stepped_from(50);
  Secret exported = stepped_from(7);
  Secret joiner_nonce = stepped_from(200);
  Secret listener_nonce = stepped_from(33);
};

std::vector<std::string> reference(const Transcript& t) {
  const auto run =
      test::run_process({"/usr/bin/python3", KR_TEST_DIR "/pairing_proof_reference.py",
                         hex(kCommitLabel), hex(kConfirmSalt), hex(kConfirmInfo), hex(kCheckLabel),
                         hex(t.joiner.bytes()), hex(t.listener.bytes()), hex(t.spake_key),
                         hex(t.exported), hex(t.joiner_nonce), hex(t.listener_nonce)});
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PairingProof, FixedTranscriptMatchesIndependentComputation) {
  const Transcript t;
  const auto ref = reference(t);
  ASSERT_EQ(ref.size(), 4u);
  EXPECT_EQ(hex(commitment(t.listener_nonce)), ref[0]);
  EXPECT_EQ(hex(confirm_mac(t.spake_key, ConfirmRole::Joiner, t.joiner, t.listener, t.exported)),
            ref[1]);
  EXPECT_EQ(hex(confirm_mac(t.spake_key, ConfirmRole::Listener, t.joiner, t.listener, t.exported)),
            ref[2]);
  EXPECT_EQ(
      std::to_string(
          check_code(t.joiner, t.listener, t.exported, t.joiner_nonce, t.listener_nonce).value),
      ref[3]);
}

TEST(PairingProof, SwappingTheKeysChangesTheMacsAndTheCheckCode) {
  const Transcript t;
  for (auto role : {ConfirmRole::Joiner, ConfirmRole::Listener}) {
    EXPECT_NE(confirm_mac(t.spake_key, role, t.joiner, t.listener, t.exported),
              confirm_mac(t.spake_key, role, t.listener, t.joiner, t.exported));
  }
  EXPECT_NE(check_code(t.joiner, t.listener, t.exported, t.joiner_nonce, t.listener_nonce),
            check_code(t.listener, t.joiner, t.exported, t.joiner_nonce, t.listener_nonce));
  // The two roles never confirm each other.
  EXPECT_NE(confirm_mac(t.spake_key, ConfirmRole::Joiner, t.joiner, t.listener, t.exported),
            confirm_mac(t.spake_key, ConfirmRole::Listener, t.joiner, t.listener, t.exported));
}

TEST(PairingProof, CheckCodeReducesTheFirstEightBytesModuloOneHundredMillion) {
  struct Case {
    std::array<std::uint8_t, 8> head;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, 0x05, 0xF5, 0xE1, 0x00}, 0},
      {{0, 0, 0, 0, 0x05, 0xF5, 0xE0, 0xFF}, 99'999'999},
      {{0, 0, 0, 0, 0, 0, 0, 7}, 7},
      // 2^64 - 1 = 184467440737 * 10^8 + 9551615
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 9'551'615},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 32> digest{};
    std::copy(c.head.begin(), c.head.end(), digest.begin());
    digest[8] = 0xff;  // bytes after the first eight do not count
    EXPECT_EQ(check_code_from_digest(digest).value, c.code);
  }
}

TEST(PairingProof, MacComparisonLooksAtEveryByte) {
  const Secret a = stepped_from(9);
  for (std::size_t i : {0u, 17u, 31u}) {
    Secret b = a;
    b[i] ^= 1;
    EXPECT_FALSE(macs_equal(a, b)) << "byte " << i;
  }
  EXPECT_TRUE(macs_equal(a, stepped_from(9)));
}

}  // namespace
}  // namespace kr_link::net::pairing
