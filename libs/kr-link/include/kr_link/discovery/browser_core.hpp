#pragma once

// The browser's rules without sockets or clocks: it asks for the instances of one service type
// (RFC 6762 section 5.2 continuous querying), keeps what answers bring in a cache with record
// lifetimes, asks for what an instance still lacks (SRV, TXT, addresses), and reports each
// instance when it is resolved or changed and when it goes away.

#include <asio/ip/address.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kr_link/discovery/dns_message.hpp"
#include "kr_link/discovery/outgoing.hpp"

namespace kr_link::discovery {

// Query intervals for the service type: the first right away, then doubling from 1 s to 1 h.
inline constexpr std::uint64_t kFirstQueryIntervalMs = 1000;
inline constexpr std::uint64_t kMaxQueryIntervalMs = 3'600'000;
// Queries for what a found instance still lacks: this many, a second apart.
inline constexpr unsigned kResolveTries = 3;
inline constexpr std::uint64_t kResolveIntervalMs = 1000;
// A goodbye (lifetime 0) or a flushed record lives on for one more second (section 10.1).
inline constexpr std::uint64_t kGoodbyeGraceMs = 1000;
// Records the cache holds at most; further ones are not kept.
inline constexpr std::size_t kMaxCachedRecords = 1024;

struct ScopedAddress {
  asio::ip::address address;
  unsigned ifindex = 0;  // the interface the address was learnt on
  bool operator==(const ScopedAddress&) const = default;
};

struct ServiceResolved {
  std::string fullname;  // escaped text form, ending in "."
  std::uint16_t port = 0;
  std::vector<ScopedAddress> addresses;
  std::vector<std::string> txt;  // the TXT record's strings
  bool operator==(const ServiceResolved&) const = default;
};

struct ServiceRemoved {
  std::string service_type;
  std::string fullname;
  bool operator==(const ServiceRemoved&) const = default;
};

using BrowseEvent = std::variant<ServiceResolved, ServiceRemoved>;

class BrowserCore {
 public:
  explicit BrowserCore(DnsName service_type) : type_(std::move(service_type)) {}

  const DnsName& service_type() const { return type_; }

  // Begins (or begins again, after the interfaces changed) the query series at `now_ms`.
  void start(std::uint64_t now_ms);
  // A response received on `ifindex`.
  void on_response(std::uint64_t now_ms, const Message& response, unsigned ifindex);

  // Queries due at `now_ms`; also drops what has expired.
  std::vector<Outgoing> poll(std::uint64_t now_ms);
  std::optional<std::uint64_t> next_deadline() const;
  // Reports gathered since the last call, in order.
  std::vector<BrowseEvent> take_events();

 private:
  struct Cached {
    ResourceRecord record;
    unsigned ifindex = 0;
    std::uint64_t received_ms = 0;
    std::uint64_t expires_ms = 0;
    unsigned refreshes = 0;  // refresh queries sent (at 80, 85, 90 and 95 % of the lifetime)
  };
  struct Resolving {
    unsigned tries = 0;
    std::uint64_t next_ms = 0;
  };

  void store(std::uint64_t now_ms, const ResourceRecord& r, unsigned ifindex);
  bool relevant(const ResourceRecord& r) const;
  void expire(std::uint64_t now_ms);
  void update(std::uint64_t now_ms);
  std::optional<ServiceResolved> resolve(const DnsName& instance) const;
  std::vector<Question> missing(const DnsName& instance) const;
  std::uint64_t refresh_due(const Cached& c) const;

  DnsName type_;
  bool started_ = false;
  std::uint64_t next_query_ms_ = 0;
  std::uint64_t query_interval_ms_ = kFirstQueryIntervalMs;
  std::vector<Cached> cache_;
  std::map<std::string, ServiceResolved> reported_;  // by instance key
  std::map<std::string, Resolving> resolving_;       // by instance key
  std::vector<BrowseEvent> events_;
};

}  // namespace kr_link::discovery
