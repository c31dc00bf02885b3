#include "daemon/roster_view.hpp"

#include <mutex>
#include <shared_mutex>

namespace korvaned::daemon {
namespace {

asio::ip::udp::endpoint endpoint_of(const kr_store::SocketAddr& a) {
  if (a.v6) {
    asio::ip::address_v6::bytes_type b;
    std::copy(a.addr.begin(), a.addr.end(), b.begin());
    return {asio::ip::address_v6(b, a.scope_id), a.port};
  }
  asio::ip::address_v4::bytes_type b;
  std::copy(a.addr.begin(), a.addr.begin() + 4, b.begin());
  return {asio::ip::address_v4(b), a.port};
}

}  // namespace

bool SharedRosterView::find(const kr_core::id::SeatId& key) const {
  std::shared_lock l(shared_->lock);
  for (const auto& p : shared_->roster.peers)
    if (p.id == key) return true;
  return false;
}

std::vector<asio::ip::udp::endpoint> SharedRosterView::dial_addresses(
    const kr_core::id::SeatId& key) const {
  std::shared_lock l(shared_->lock);
  std::vector<asio::ip::udp::endpoint> out;
  for (const auto& p : shared_->roster.peers) {
    if (p.id != key) continue;
    if (p.manual_addr) {
      if (auto typed = kr_store::SocketAddr::parse(*p.manual_addr))
        out.push_back(endpoint_of(*typed));
    }
    if (p.last_addr) {
      auto last = endpoint_of(*p.last_addr);
      if (std::find(out.begin(), out.end(), last) == out.end()) out.push_back(last);
    }
  }
  return out;
}

std::vector<kr_core::id::SeatId> SharedRosterView::ids() const {
  std::shared_lock l(shared_->lock);
  std::vector<kr_core::id::SeatId> out;
  for (const auto& p : shared_->roster.peers) out.push_back(p.id);
  return out;
}

}  // namespace korvaned::daemon
