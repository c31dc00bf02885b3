#include "kr_link/discovery/found_service.hpp"

#include <algorithm>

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

std::size_t FoundServices::size() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}

namespace {

bool in_v4(const asio::ip::address_v4& a, std::uint32_t net, unsigned bits) {
  std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (a.to_uint() & mask) == (net & mask);
}

bool in_v6(const asio::ip::address_v6& a, std::initializer_list<std::uint8_t> prefix,
           unsigned bits) {
  auto b = a.to_bytes();
  std::size_t i = 0;
  for (std::uint8_t p : prefix) {
    unsigned take = bits >= 8 ? 8 : bits;
    std::uint8_t mask = static_cast<std::uint8_t>(0xff << (8 - take));
    if ((b[i] & mask) != (p & mask)) return false;
    bits -= take;
    ++i;
    if (bits == 0) break;
  }
  return true;
}

constexpr std::uint32_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

}  // namespace

bool is_local_address(const asio::ip::udp::endpoint& address) {
  if (address.port() == 0) return false;
  asio::ip::address ip = address.address();
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
  }
  if (ip.is_v4()) {
    auto a = ip.to_v4();
    if (a.to_uint() == v4(172, 16, 0, 2) || in_v4(a, v4(100, 64, 0, 0), 10)) return false;
    return in_v4(a, v4(10, 0, 0, 0), 8) || in_v4(a, v4(172, 16, 0, 0), 12) ||
           in_v4(a, v4(192, 168, 0, 0), 16) || in_v4(a, v4(169, 254, 0, 0), 16);
  }
  auto a = ip.to_v6();
  if (in_v6(a, {0x26, 0x06, 0x47, 0x00, 0x01, 0x10}, 48) ||
      in_v6(a, {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0}, 48)) {
    return false;
  }
  return in_v6(a, {0xfe, 0x80}, 10) || in_v6(a, {0xfc}, 7);
}

}  // namespace kr_link::discovery
