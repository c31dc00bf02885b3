#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The lowest layer of the Protocol Buffers wire format: varints, zigzag and fixed-width values.
namespace kr_core::proto {

using Bytes = std::span<const std::uint8_t>;

enum class WireType : std::uint8_t {
  Varint = 0,
  Fixed64 = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  Fixed32 = 5,
};

// A varint never takes more than ten bytes; the tenth may only hold the top bit of 64.
inline constexpr std::size_t kMaxVarintBytes = 10;
// How deep messages and groups may nest inside the message being decoded.
inline constexpr int kRecursionLimit = 100;
// Field numbers run from 1 to 2^29 - 1.
inline constexpr std::uint32_t kMaxFieldNumber = (1u << 29) - 1;

struct Varint {
  std::uint64_t value;
  std::size_t length;  // bytes it took
};

// Reads a varint from the front of `in`; nothing when it is truncated, longer than ten bytes or
// does not fit 64 bits.
std::optional<Varint> read_varint(Bytes in);

constexpr std::size_t varint_size(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v);
void put_fixed32(std::vector<std::uint8_t>& out, std::uint32_t v);
void put_fixed64(std::vector<std::uint8_t>& out, std::uint64_t v);

constexpr std::uint32_t zigzag32(std::int32_t v) {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}
constexpr std::int32_t unzigzag32(std::uint32_t v) {
  return static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1));
}
constexpr std::uint64_t zigzag64(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
constexpr std::int64_t unzigzag64(std::uint64_t v) {
  return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

constexpr std::uint64_t make_key(std::uint32_t number, WireType type) {
  return (static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(type);
}

}  // namespace kr_core::proto
