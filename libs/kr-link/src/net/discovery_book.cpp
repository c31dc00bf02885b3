#include "kr_link/net/discovery_book.hpp"

namespace kr_link::net {

void DiscoveryBook::announce() const {
  if (mdns_.announce) mdns_.announce();
}

void DiscoveryBook::withdraw() const {
  if (mdns_.on_shut_down) mdns_.on_shut_down();
}

std::optional<asio::ip::udp::endpoint> DiscoveryBook::mdns_address(
    const kr_core::id::SeatId& peer) const {
  std::lock_guard l(mu_);
  auto it = mdns_addr_.find(peer);
  if (it == mdns_addr_.end()) return std::nullopt;
  return it->second;
}

void DiscoveryBook::set_mdns_address(const kr_core::id::SeatId& peer,
                                     const asio::ip::udp::endpoint& at) {
  std::lock_guard l(mu_);
  mdns_addr_[peer] = at;
}

bool DiscoveryBook::admit_found(const discovery::FoundService& found,
                                const std::vector<asio::ip::udp::endpoint>& connected,
                                FoundGateBook::Instant now) {
  std::lock_guard l(mu_);
  return net::admit_found(found_book_, found, connected, now);
}

void DiscoveryBook::hold_unpaired_found(const std::string& fullname, FoundGateBook::Instant now) {
  std::lock_guard l(mu_);
  hold_unpaired(found_book_, fullname, now);
}

void DiscoveryBook::offer_found_again() {
  {
    std::lock_guard l(mu_);
    release_unpaired(found_book_);
  }
  if (found_again_) found_again_();
}

}  // namespace kr_link::net
