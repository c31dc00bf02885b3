#include "link/shared_roster_view.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "kr_link/quic/address.hpp"
#include "kr_link/quic/host_port.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::link {

namespace {

constexpr std::string_view kLogTarget = "korvaned::roster";

void warn_unresolved(const std::string& typed, const std::string& why) {
  kr_rt::log::warn(kLogTarget, "the address " + typed +
                                   " given for a paired computer does not resolve now (" + why +
                                   "); korvane tries its last known address and the local network");
}

// The text of the link's not-an-address error for a typed text.
std::string not_an_address(const std::string& typed) {
  return typed +
         " is not an address: give it as host:port, as `korvane status` shows on that "
         "computer";
}

asio::ip::udp::endpoint endpoint_of(const kr_store::SocketAddr& a) {
  kr_sys::ResolvedAddress r;
  r.ip.v6 = a.v6;
  r.ip.bytes = a.addr;
  r.port = a.port;
  r.scope_id = a.scope_id;
  return kr_link::quic::to_endpoint(r);
}

}  // namespace

SharedRosterView::SharedRosterView(std::shared_ptr<const kr_store::SharedRoster> roster,
                                   HostResolver resolve)
    : roster_(std::move(roster)), resolve_(std::move(resolve)) {}

bool SharedRosterView::find(const kr_core::id::SeatId& key) const {
  std::shared_lock read(roster_->lock);
  const auto& peers = roster_->roster.peers;
  return std::any_of(peers.begin(), peers.end(), [&](const auto& p) { return p.id == key; });
}

std::optional<bool> SharedRosterView::try_find(const kr_core::id::SeatId& key) const {
  std::shared_lock read(roster_->lock, std::try_to_lock);
  if (!read.owns_lock()) return std::nullopt;
  const auto& peers = roster_->roster.peers;
  return std::any_of(peers.begin(), peers.end(), [&](const auto& p) { return p.id == key; });
}

std::vector<kr_core::id::SeatId> SharedRosterView::ids() const {
  std::vector<kr_core::id::SeatId> out;
  std::shared_lock read(roster_->lock);
  for (const auto& p : roster_->roster.peers) out.push_back(p.id);
  return out;
}

std::vector<asio::ip::udp::endpoint> SharedRosterView::dial_addresses(
    const kr_core::id::SeatId& key) const {
  std::optional<std::string> manual;
  std::optional<kr_store::SocketAddr> last;
  {
    std::shared_lock read(roster_->lock);
    const auto& peers = roster_->roster.peers;
    auto it = std::find_if(peers.begin(), peers.end(), [&](const auto& p) { return p.id == key; });
    if (it == peers.end()) return {};
    manual = it->manual_addr;
    last = it->last_addr;
  }
  std::vector<asio::ip::udp::endpoint> out;
  if (manual) {
    auto typed = kr_link::quic::HostPort::parse(*manual);
    if (!typed) {
      warn_unresolved(*manual, not_an_address(typed.error().text));
    } else if (auto found = resolve_(typed->host, typed->port); !found) {
      warn_unresolved(*manual, found.error());
    } else {
      for (const auto& a : *found) out.push_back(kr_link::quic::to_endpoint(a));
    }
  }
  if (last) {
    auto known = endpoint_of(*last);
    if (std::find(out.begin(), out.end(), known) == out.end()) out.push_back(known);
  }
  return out;
}

}  // namespace korvaned::link
