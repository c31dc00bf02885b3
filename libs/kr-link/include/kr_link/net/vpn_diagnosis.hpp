#pragma once

// Telling the user when a VPN keeps a peer on the local network from being reached: the peer
// is reached through the VPN's tunnel, or its link went silent while a VPN is on here.

#include <asio/ip/address.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "kr_link/link_notice.hpp"
#include "kr_link/net/route/net_route.hpp"
#include "kr_link/net/route/net_state.hpp"

namespace kr_link::net {

// Private, link-local and multicast addresses (an IPv4-mapped address judged as IPv4).
bool is_private_or_local(const asio::ip::address& ip);

// The address block to exclude from a VPN so that `ip` is reached directly: its private or
// link-local block, or the address alone ("/32", "/128").
std::string exclusion_block(const asio::ip::address& ip);

enum class VpnNoticeMode { silent, through };

// The notice for `vpn` about the peer `name` at `ip`.
LinkNotice vpn_notice(const route::Vpn& vpn, const std::string& name, const asio::ip::address& ip,
                      VpnNoticeMode mode);

// The notice to give, if any, for a peer at `ip` reached over `route`; `silent_allowed` lets a
// VPN the route does not use be named when the link went silent.
std::optional<LinkNotice> diagnose_vpn(const route::NetState& net, const std::string& name,
                                       const asio::ip::address& ip, const route::NetRoute& route,
                                       bool silent_allowed);

// When each notice text was last said, so that one sentence is said at most once a minute.
class NoticeMemory {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kRepeatAfter{60};

  // Whether `text` may be said at `now`; when it may, it is recorded as said then.
  bool admit(const std::string& text, Instant now);

 private:
  std::mutex mu_;
  std::map<std::string, Instant> said_;
};

// Says a notice unless its text was said within the last minute: a WARN line (target
// kr_link::quic) and `deliver` (the link queues it to the engine). Whether it was said.
bool emit_notice(NoticeMemory& memory, const LinkNotice& notice, NoticeMemory::Instant now,
                 const std::function<void(const LinkNotice&)>& deliver);

}  // namespace kr_link::net
