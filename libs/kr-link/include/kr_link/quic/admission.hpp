#pragma once
// Bounds on incoming handshakes in progress: in total, per remote address and per IPv6 /64,
// with more room for addresses a known computer connected from. Pure counting; the caller
// holds the lock that guards it.

#include <asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace kr_link::quic {

// What one incoming attempt is counted under.
struct AdmissionKey {
  asio::ip::address address;                           // IPv4-mapped IPv6 taken as IPv4
  std::optional<std::array<std::uint8_t, 16>> prefix;  // IPv6 only; every link-local is fe80::

  static AdmissionKey of(const asio::ip::address& remote);
  bool operator==(const AdmissionKey&) const = default;
};

struct HandshakeLimits {
  std::uint64_t total;
  std::uint64_t per_address;
  std::optional<std::uint64_t> per_prefix;  // none: no limit

  // An address a known computer connected from.
  static constexpr HandshakeLimits known() { return {64, 16, std::nullopt}; }
  static constexpr HandshakeLimits stranger() { return {56, 16, 32}; }
  // Pairing connections under way.
  static constexpr HandshakeLimits pairing() { return {8, 2, 4}; }
};

class HandshakeCounts {
 public:
  // Counts the attempt, or refuses it when a limit is reached.
  bool admit(const AdmissionKey& key, const HandshakeLimits& limits);
  // Uncounts one admitted attempt.
  void release(const AdmissionKey& key);

  std::uint64_t total() const { return total_; }
  std::uint64_t of_address(const asio::ip::address& a) const;
  std::uint64_t of_prefix(const std::array<std::uint8_t, 16>& p) const;

 private:
  std::uint64_t total_ = 0;
  std::map<asio::ip::address, std::uint64_t> per_address_;
  std::map<std::array<std::uint8_t, 16>, std::uint64_t> per_prefix_;
};

}  // namespace kr_link::quic
