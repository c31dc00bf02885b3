#pragma once

// The mDNS responder and browser of the link: one thread of its own that owns the UDP port
// 5353 sockets (shared with any other responder on this computer), serves the chosen
// interfaces, publishes the registered services and reports what it browses for.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_link/discovery/browser_core.hpp"
#include "kr_link/discovery/outgoing.hpp"
#include "kr_link/discovery/responder_event.hpp"
#include "kr_link/discovery/service_record.hpp"
#include "kr_rt/queue.hpp"
#include "kr_sys/net_interfaces.hpp"

namespace kr_link::discovery {

// Capacity of each browse and event channel; what a slow reader cannot take is dropped and
// reported as an error.
inline constexpr std::size_t kResponderChannelCapacity = 256;
// Largest TXT record accepted for publishing (RFC 6763 section 6.2).
inline constexpr std::size_t kMaxTxtRecordSize = 1300;
// The kernel's name of the responder's thread.
inline constexpr std::string_view kResponderThreadName = "kr-mdns";

using InterfacePredicate = std::function<bool(const kr_sys::NetInterface&)>;

struct ResponderOptions {
  std::uint16_t port = kMdnsPort;
  // Interfaces to serve by name; empty: every interface that is up, can multicast and is
  // neither loopback nor point-to-point. A loopback interface is served only when named.
  std::vector<std::string> interfaces;
  bool ipv6 = true;
  // How often the interfaces are listed again to follow added and removed addresses.
  std::chrono::milliseconds relist_interval{5000};
};

class Responder {
 public:
  // Opens the sockets and starts the thread; the error text says what failed.
  static kr_core::Result<std::shared_ptr<Responder>, std::string> start(ResponderOptions options);
  ~Responder();  // shuts down
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Publishes a service, replacing one of the same full name; returns once handed over.
  kr_core::Status<std::string> register_service(ServiceRecord service);
  // Browses for a service type ("_korvane._udp.local."); the channel closes at shut-down.
  kr_core::Result<kr_rt::Receiver<BrowseEvent>, std::string> browse(std::string_view service_type);
  // The responder's reports from now on; the channel closes at shut-down.
  kr_core::Result<kr_rt::Receiver<ResponderEvent>, std::string> subscribe();
  // Stays off every interface for which `predicate` holds, from the next listing on.
  kr_core::Status<std::string> keep_off(InterfacePredicate predicate);

  // Says goodbye for every published record, ends the thread and closes the channels. Safe
  // to call more than once.
  void shutdown();
  bool running() const;

  struct Shared;

 private:
  explicit Responder(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace kr_link::discovery
