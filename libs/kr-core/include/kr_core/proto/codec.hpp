#pragma once

#include "kr_core/proto/decode_error.hpp"
#include "kr_core/proto/descriptor.hpp"
#include "kr_core/proto/wire.hpp"
#include "kr_core/result.hpp"

#include <cstdint>
#include <vector>

// Reads and writes any message described by a MessageDesc (proto3 wire format).
namespace kr_core::proto {

// Decodes `in` into `*msg`, a default-constructed value of the described struct. Fields may come
// in any order; a repeated plain field keeps its last value, repeated fields append, a nested
// message seen twice merges; unknown fields (groups included) are skipped.
Status<DecodeError> decode_into(const MessageDesc& desc, Bytes in, void* msg);

// The exact number of bytes `encode_into` writes.
std::size_t encoded_size(const MessageDesc& desc, const void* msg);

// Appends the message's fields in ascending field-number order (the table's order).
void encode_into(const MessageDesc& desc, const void* msg, std::vector<std::uint8_t>& out);

template <class T>
Result<T, DecodeError> decode(Bytes in) {
  T value{};
  auto status = decode_into(T::desc, in, &value);
  if (!status) return Err{std::move(status).error()};
  return value;
}

template <class T>
std::vector<std::uint8_t> encode(const T& value) {
  std::vector<std::uint8_t> out;
  out.reserve(encoded_size(T::desc, &value));
  encode_into(T::desc, &value, out);
  return out;
}

}  // namespace kr_core::proto
