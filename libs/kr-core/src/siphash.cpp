#include "kr_core/siphash.hpp"

#include <bit>

namespace kr_core {

namespace {

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHash13::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHash13::write_byte(std::uint8_t byte) {
  tail_ |= std::uint64_t{byte} << (8 * tail_len_);
  ++length_;
  if (++tail_len_ == 8) {
    compress(tail_);
    tail_ = 0;
    tail_len_ = 0;
  }
}

void SipHash13::write(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) write_byte(b);
}

void SipHash13::write(std::string_view bytes) {
  for (char c : bytes) write_byte(static_cast<std::uint8_t>(c));
}

void SipHash13::write_u64_le(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) write_byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t SipHash13::finish() const {
  SipHash13 s = *this;
  const std::uint64_t last = s.tail_ | (s.length_ << 56);
  s.compress(last);
  s.v2_ ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(s.v0_, s.v1_, s.v2_, s.v3_);
  return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
}

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
  SipHash13 h;
  h.write(bytes);
  return h.finish();
}

}  // namespace kr_core
