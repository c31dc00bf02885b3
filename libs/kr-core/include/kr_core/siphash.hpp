#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// SipHash-1-3 (one compression round, three finalisation rounds) over bytes fed in pieces.
namespace kr_core {

class SipHash13 {
 public:
  explicit SipHash13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);
  void write_byte(std::uint8_t byte);
  // Eight bytes, least significant first.
  void write_u64_le(std::uint64_t value);
  // The digest of everything written; the hasher is not changed.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;    // bytes not yet compressed, least significant first
  std::size_t tail_len_ = 0;  // 0..7
  std::uint64_t length_ = 0;  // bytes written in all
};

// SipHash-1-3 of `bytes` with keys 0 and 0.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes);

}  // namespace kr_core
