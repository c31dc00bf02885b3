#pragma once

// The responder's rules without sockets or clocks: it publishes DNS-SD services (PTR, SRV,
// TXT) and the host name's addresses per interface, announces them when they appear or change,
// answers queries (RFC 6762 sections 6 and 7) and says goodbye when it stops. Time comes in
// as milliseconds; what is to be sent comes out of poll().

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kr_link/discovery/dns_message.hpp"
#include "kr_link/discovery/legacy_limit.hpp"
#include "kr_link/discovery/on_link.hpp"
#include "kr_link/discovery/outgoing.hpp"
#include "kr_link/discovery/service_record.hpp"

namespace kr_link::discovery {

// Record lifetimes of RFC 6762 section 10: names tied to a host 120 s, the others 75 min.
inline constexpr std::uint32_t kHostRecordTtl = 120;
inline constexpr std::uint32_t kServiceRecordTtl = 4500;
// Answers to a legacy (non-5353) querier carry at most this lifetime (section 6.7).
inline constexpr std::uint32_t kLegacyUnicastTtl = 10;
// Unsolicited announcements after each change, at these offsets from the change.
inline constexpr std::array<std::uint64_t, 3> kAnnounceOffsetsMs = {0, 1000, 3000};
// A record is multicast at most once a second per interface (section 6).
inline constexpr std::uint64_t kMinMulticastIntervalMs = 1000;
// Services one responder publishes at most.
inline constexpr std::size_t kMaxServices = 16;

// The addresses the host name has on one interface served, and the interface's prefixes:
// queries are answered only from sources on one of them.
struct InterfaceAddresses {
  unsigned index = 0;
  std::vector<asio::ip::address> addresses;
  std::vector<LinkPrefix> prefixes;
  bool operator==(const InterfaceAddresses&) const = default;
};

class ResponderCore {
 public:
  explicit ResponderCore(std::uint16_t mdns_port = kMdnsPort) : mdns_port_(mdns_port) {}

  // Publishes a service, replacing one of the same full name, and announces it on every
  // interface. False when the responder already holds kMaxServices others.
  bool set_service(std::uint64_t now_ms, ServiceRecord service);

  // The interfaces served and their addresses. New interfaces and changed addresses are
  // announced; addresses that went away from an interface still served get a goodbye.
  void set_interfaces(std::uint64_t now_ms, std::vector<InterfaceAddresses> interfaces);

  // A query received on `ifindex` over `family` from `from`. Ignored unless `from` is on a link
  // of that interface; legacy unicast answers are rate-limited.
  void on_query(std::uint64_t now_ms, const Message& query, unsigned ifindex, IpFamily family,
                const asio::ip::udp::endpoint& from);

  // Goodbyes (lifetime 0) for every record on every interface; the services are dropped.
  void goodbye(std::uint64_t now_ms);

  // What is due at `now_ms`, in order.
  std::vector<Outgoing> poll(std::uint64_t now_ms);
  // When poll() next has something to send; nothing when it has nothing planned.
  std::optional<std::uint64_t> next_deadline() const;

  const std::vector<ServiceRecord>& services() const { return services_; }
  // Every record published on one interface, announcements' lifetimes and flags included.
  std::vector<ResourceRecord> records_on(unsigned ifindex) const;

 private:
  struct Announcing {
    std::uint64_t start_ms = 0;
    std::size_t next_step = 0;
  };

  const InterfaceAddresses* interface(unsigned ifindex) const;
  std::vector<ResourceRecord> address_records(const InterfaceAddresses& itf) const;
  void add_additionals(const ResourceRecord& answer, unsigned ifindex,
                       std::vector<ResourceRecord>& out) const;
  void announce_everywhere(std::uint64_t now_ms);
  bool multicast_recently(const ResourceRecord& r, unsigned ifindex, IpFamily family,
                          std::uint64_t now_ms) const;
  void mark_multicast(const ResourceRecord& r, unsigned ifindex, std::optional<IpFamily> family,
                      std::uint64_t now_ms);

  std::uint16_t mdns_port_;
  std::vector<ServiceRecord> services_;
  std::vector<InterfaceAddresses> interfaces_;
  std::map<unsigned, Announcing> announcing_;
  std::map<std::string, std::uint64_t> last_multicast_;  // identity, interface, family
  std::vector<Outgoing> outbox_;
  LegacyLimit legacy_limit_;
};

}  // namespace kr_link::discovery
