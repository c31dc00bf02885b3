#pragma once

// DNS messages as multicast DNS uses them (RFC 1035 layout, RFC 6762 meanings of the class
// bits): encoding with name compression, and bounds-checked decoding of what the network sends.

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_link/discovery/dns_name.hpp"

namespace kr_link::discovery {

// Largest mDNS message sent or accepted (RFC 6762 section 17).
inline constexpr std::size_t kMaxMessageSize = 9000;
// Most records (all sections together) and questions a received message may hold.
inline constexpr std::size_t kMaxRecordsPerMessage = 256;
inline constexpr std::size_t kMaxQuestionsPerMessage = 64;
// Most compression pointers followed while reading one name.
inline constexpr std::size_t kMaxPointerJumps = 32;
// Longest single string inside a TXT record.
inline constexpr std::size_t kMaxTxtStringLength = 255;

namespace rr_type {
inline constexpr std::uint16_t a = 1;
inline constexpr std::uint16_t ptr = 12;
inline constexpr std::uint16_t txt = 16;
inline constexpr std::uint16_t aaaa = 28;
inline constexpr std::uint16_t srv = 33;
inline constexpr std::uint16_t any = 255;
}  // namespace rr_type

inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::uint16_t kClassAny = 255;
// Top bit of a question's class: the querier would take a unicast answer (QU).
// Top bit of a record's class: the record replaces others of its name and type (cache flush).
inline constexpr std::uint16_t kClassTopBit = 0x8000;

// Header flags.
inline constexpr std::uint16_t kFlagResponse = 0x8000;
inline constexpr std::uint16_t kFlagAuthoritative = 0x0400;
inline constexpr std::uint16_t kOpcodeMask = 0x7800;
inline constexpr std::uint16_t kRcodeMask = 0x000f;

struct AData {
  asio::ip::address_v4 address;
  bool operator==(const AData&) const = default;
};
struct AaaaData {
  asio::ip::address_v6 address;  // scope id is not carried on the wire
  bool operator==(const AaaaData&) const = default;
};
struct PtrData {
  DnsName target;
  bool operator==(const PtrData&) const = default;
};
struct SrvData {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  DnsName target;
  bool operator==(const SrvData&) const = default;
};
struct TxtData {
  std::vector<std::string> strings;  // raw bytes of each string, at most 255 each
  bool operator==(const TxtData&) const = default;
};
// Any other type, kept as its bytes (names inside are not decompressed).
struct RawData {
  std::vector<std::uint8_t> bytes;
  bool operator==(const RawData&) const = default;
};

using RecordData = std::variant<AData, AaaaData, PtrData, SrvData, TxtData, RawData>;

struct Question {
  DnsName name;
  std::uint16_t type = rr_type::any;
  std::uint16_t qclass = kClassIn;  // without the QU bit
  bool unicast_response = false;
  bool operator==(const Question&) const = default;
};

struct ResourceRecord {
  DnsName name;
  std::uint16_t type = 0;
  std::uint16_t rclass = kClassIn;  // without the cache-flush bit
  bool cache_flush = false;
  std::uint32_t ttl = 0;
  RecordData data;

  // Same name, type, class and data (TTL and the cache-flush bit aside).
  bool same_record(const ResourceRecord& other) const;
  bool operator==(const ResourceRecord&) const = default;
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<ResourceRecord> answers;
  std::vector<ResourceRecord> authorities;
  std::vector<ResourceRecord> additionals;

  bool is_response() const { return (flags & kFlagResponse) != 0; }
};

struct DnsDecodeError {
  enum class Kind {
    too_large,
    truncated,
    bad_label,
    name_too_long,
    bad_pointer,
    too_many_records,
    bad_record_data,
  };
  Kind kind;
  std::size_t offset;  // where in the message the fault was found
  std::string_view message() const;
};

struct DnsEncodeError {
  enum class Kind { too_large, bad_record_data };
  Kind kind;
  std::string_view message() const;
};

kr_core::Result<std::vector<std::uint8_t>, DnsEncodeError> encode_message(const Message& message);
kr_core::Result<Message, DnsDecodeError> decode_message(std::span<const std::uint8_t> bytes);

// Whether a datagram's header marks it a response, read without decoding the rest.
inline bool is_response_datagram(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && (bytes[2] & (kFlagResponse >> 8)) != 0;
}

// The record's name, type, class and data as uncompressed bytes: equal for the same record,
// whatever the letter case of its name; a key for "have I sent / seen this record".
std::string record_identity(const ResourceRecord& record);

}  // namespace kr_link::discovery
