#pragma once

// The browser's rules without sockets or clocks: it asks for the instances of one service type
// (RFC 6762 section 5.2 continuous querying), keeps what answers bring in a cache with record
// lifetimes, asks for what an instance still lacks (SRV, TXT, addresses), and reports each
// instance when it is resolved or changed and when it goes away.

#include <asio/ip/address.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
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
// Records the cache holds at most. A full cache makes room by dropping the record received
// longest ago, so that a computer announcing itself now is always seen.
inline constexpr std::size_t kMaxCachedRecords = 1024;
// Addresses reported per instance at most.
inline constexpr std::size_t kMaxResolvedAddresses = 16;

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

  std::size_t cached_records() const { return cache_.size(); }
  // Entries of the tables kept per instance: all bounded by the cache, however many strangers
  // announce themselves.
  std::size_t instance_entries() const {
    return instances_.size() + hosts_.size() + reported_.size() + resolving_.size();
  }

 private:
  // Work per response is bounded by what the response names: records are kept by a key that
  // begins with their name and type, and instances are re-resolved only when a record they
  // depend on came or went.
  struct Cached {
    ResourceRecord record;
    unsigned ifindex = 0;
    std::uint64_t received_ms = 0;
    std::uint64_t expires_ms = 0;
    unsigned refreshes = 0;  // refresh queries sent (at 80, 85, 90 and 95 % of the lifetime)
    std::uint64_t age = 0;   // order of arrival: the smallest is dropped first when full
  };
  struct Resolving {
    unsigned tries = 0;
    std::uint64_t next_ms = 0;
  };
  using Keys = std::set<std::string>;

  void store(std::uint64_t now_ms, const ResourceRecord& r, unsigned ifindex, Keys& touched);
  bool relevant(const ResourceRecord& r) const;
  void expire(std::uint64_t now_ms);
  void update(std::uint64_t now_ms, const Keys& instances);
  std::optional<ServiceResolved> resolve(const DnsName& instance) const;
  std::vector<Question> missing(const DnsName& instance) const;
  std::uint64_t refresh_due(const Cached& c) const;

  // The cache's bookkeeping: every change to a record goes through these.
  void insert(const std::string& key, Cached c, Keys& touched);
  void erase(std::map<std::string, Cached>::iterator it, Keys& touched);
  void set_times(std::map<std::string, Cached>::iterator it, std::uint64_t expires_ms,
                 unsigned refreshes);
  // `key`: the cache's own key of `c`.
  void index(const std::string& key, const Cached& c);
  void unindex(const std::string& key, const Cached& c);
  void affected(const ResourceRecord& r, Keys& touched) const;
  template <class F>
  void each_of(const DnsName& name, std::uint16_t type, F&& f) const;

  DnsName type_;
  bool started_ = false;
  std::uint64_t next_query_ms_ = 0;
  std::uint64_t query_interval_ms_ = kFirstQueryIntervalMs;
  std::uint64_t next_age_ = 0;
  std::map<std::string, Cached> cache_;  // by record key
  // Orders over the cache, each entry pointing at a key of cache_ (stable while it lives).
  using Order = std::set<std::pair<std::uint64_t, const std::string*>>;
  Order by_expiry_;                                                // (expires_ms, key)
  Order by_refresh_;                                               // (refresh due, key)
  Order by_age_;                                                   // (age, key)
  std::map<std::string, std::pair<DnsName, unsigned>> instances_;  // PTR targets, with counts
  std::map<std::string, std::map<std::string, unsigned>> hosts_;   // SRV target -> instances
  std::map<std::string, ServiceResolved> reported_;                // by instance key
  std::map<std::string, Resolving> resolving_;                     // by instance key
  std::vector<BrowseEvent> events_;
};

}  // namespace kr_link::discovery
