#pragma once

// Computers of this system that mDNS discovery resolved: what the dial gate and the joining
// side of pairing are handed.

#include <asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kr_link::discovery {

inline constexpr std::size_t kMaxFoundAddresses = 8;
inline constexpr std::size_t kMaxFoundServices = 256;

struct FoundService {
  std::string fullname;                        // instance label, service type and domain
  std::vector<asio::ip::udp::endpoint> addrs;  // 1 to 8, IPv4 first
  std::optional<std::string> name;             // TXT `n`, only with a pairing window
  bool pairing = false;                        // TXT `pair` is exactly "1"
  bool operator==(const FoundService&) const = default;
};

// The latest resolution of each instance, shared by the browse task and pairing. At most
// kMaxFoundServices entries: a new instance then evicts the one resolved longest ago.
class FoundServices {
 public:
  void insert(FoundService service);
  void remove(const std::string& fullname);
  std::optional<FoundService> find(const std::string& fullname) const;
  // The instances that announce an open pairing window, oldest resolution first.
  std::vector<FoundService> pairing_windows() const;
  // Every instance, in full-name order.
  std::vector<FoundService> all() const;
  std::size_t size() const;

 private:
  struct Entry {
    FoundService service;
    std::uint64_t seq = 0;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;  // keyed byte for byte by full name
  std::uint64_t last_seq_ = 0;
};

// A socket address worth dialing from discovery: a port, and an IP address (an IPv4-mapped
// IPv6 address taken as IPv4) that is private or link-local and not a known VPN address.
bool is_local_address(const asio::ip::udp::endpoint& address);

}  // namespace kr_link::discovery
