// SipHash-1-3 against Debian's python3, whose hash() of bytes under PYTHONHASHSEED=0 is
// SipHash-1-3 with keys 0 and 0 (for non-empty input).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kr_core/clip_digest.hpp"
#include "kr_core/siphash.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return b;
}

std::string hex(const Bytes& b) {
  std::string out;
  char buf[3];
  for (auto v : b) {
    std::snprintf(buf, sizeof buf, "%02x", v);
    out += buf;
  }
  return out;
}

// python's hash of each input, as unsigned 64-bit values, one per line.
std::vector<std::uint64_t> python_hashes(const std::vector<Bytes>& inputs) {
  std::string args;
  for (const auto& b : inputs) args += " " + hex(b);
  const std::string cmd =
      "PYTHONHASHSEED=0 /usr/bin/python3 -c 'import sys\n"
      "for a in sys.argv[1:]: print(hash(bytes.fromhex(a)) % 2**64)'" +
      args;
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::uint64_t> out;
  if (!p) return out;
  char line[64];
  while (std::fgets(line, sizeof line, p)) out.push_back(std::stoull(line));
  pclose(p);
  return out;
}

TEST(SipHash13, MatchesPythonOnEveryTailLength) {
  std::vector<Bytes> inputs;
  for (std::size_t n : {1, 2, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000})
    inputs.push_back(pattern(n));
  inputs.push_back(Bytes{0xFF});
  const auto expected = python_hashes(inputs);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // python turns a hash of -1 into -2; none of these inputs hashes to it.
    EXPECT_EQ(kr_core::siphash13(inputs[i]), expected[i]) << "length " << inputs[i].size();
  }
}

TEST(SipHash13, PiecesGiveTheSameDigestAsOneWrite) {
  const Bytes all = pattern(100);
  kr_core::SipHash13 h;
  h.write(std::span(all).first(3));
  h.write(std::span(all).subspan(3, 60));
  h.write(std::span(all).subspan(63));
  EXPECT_EQ(h.finish(), kr_core::siphash13(all));
}

TEST(ClipDigest, DigestsAreTheHashOfTheirByteSequences) {
  const std::string text = "abc";
  const Bytes png = pattern(20);
  Bytes text_seq{'a', 'b', 'c', 0xFF};
  Bytes image_seq{1, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0xFF, 20, 0, 0, 0, 0, 0, 0, 0};
  image_seq.insert(image_seq.end(), png.begin(), png.end());
  Bytes bare_seq{0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0};
  bare_seq.insert(bare_seq.end(), png.begin(), png.end());
  const auto expected = python_hashes({text_seq, image_seq, bare_seq});
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(kr_core::text_digest(text), expected[0]);
  EXPECT_EQ(kr_core::image_digest(text, png), expected[1]);
  EXPECT_EQ(kr_core::image_digest(std::nullopt, png), expected[2]);
}

TEST(ClipDigest, FileListsDifferWhereTheirPathsSplitDifferently) {
  EXPECT_NE(kr_core::files_digest({"/a/b", "c"}), kr_core::files_digest({"/a/", "bc"}));
  EXPECT_EQ(kr_core::files_digest({"/a/b", "c"}), kr_core::files_digest({"/a/b", "c"}));
  EXPECT_NE(kr_core::files_digest({}), kr_core::files_digest({""}));
}

}  // namespace
