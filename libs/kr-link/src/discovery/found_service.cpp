#include "kr_link/discovery/found_service.hpp"

#include <algorithm>

#include "kr_link/ip_range.hpp"
#include "kr_link/quic/address.hpp"

namespace kr_link::discovery {

void FoundServices::insert(FoundService service) {
  std::lock_guard lk(mu_);
  ++last_seq_;
  if (entries_.size() >= kMaxFoundServices && !entries_.count(service.fullname)) {
    auto oldest =
        std::min_element(entries_.begin(), entries_.end(),
                         [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; });
    entries_.erase(oldest);
  }
  std::string key = service.fullname;
  entries_[std::move(key)] = Entry{std::move(service), last_seq_};
}

void FoundServices::remove(const std::string& fullname) {
  std::lock_guard lk(mu_);
  entries_.erase(fullname);
}

std::optional<FoundService> FoundServices::find(const std::string& fullname) const {
  std::lock_guard lk(mu_);
  auto it = entries_.find(fullname);
  if (it == entries_.end()) return std::nullopt;
  return it->second.service;
}

std::vector<FoundService> FoundServices::pairing_windows() const {
  std::vector<const Entry*> picked;
  std::lock_guard lk(mu_);
  for (const auto& [k, e] : entries_) {
    if (e.service.pairing) picked.push_back(&e);
  }
  std::sort(picked.begin(), picked.end(), [](auto a, auto b) { return a->seq < b->seq; });
  std::vector<FoundService> out;
  for (auto e : picked) out.push_back(e->service);
  return out;
}

std::vector<FoundService> FoundServices::all() const {
  std::lock_guard lk(mu_);
  std::vector<FoundService> out;
  out.reserve(entries_.size());
  for (const auto& [k, e] : entries_) out.push_back(e.service);
  return out;
}

std::size_t FoundServices::size() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}

bool is_local_address(const asio::ip::udp::endpoint& address) {
  static const IpRange vpn_ranges[] = {ip_range("172.16.0.2/32"), ip_range("100.64.0.0/10"),
                                       ip_range("2606:4700:110::/48"),
                                       ip_range("fd7a:115c:a1e0::/48")};
  static const IpRange local_ranges[] = {ip_range("10.0.0.0/8"),     ip_range("172.16.0.0/12"),
                                         ip_range("192.168.0.0/16"), ip_range("169.254.0.0/16"),
                                         ip_range("fe80::/10"),      ip_range("fc00::/7")};
  if (address.port() == 0) return false;
  const asio::ip::address ip = quic::unmapped(address.address());
  for (const auto& r : vpn_ranges) {
    if (in_range(ip, r)) return false;
  }
  for (const auto& r : local_ranges) {
    if (in_range(ip, r)) return true;
  }
  return false;
}

}  // namespace kr_link::discovery
