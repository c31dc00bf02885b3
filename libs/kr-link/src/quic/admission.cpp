#include "kr_link/quic/admission.hpp"

#include "kr_link/quic/address.hpp"

namespace kr_link::quic {

AdmissionKey AdmissionKey::of(const asio::ip::address& remote) {
  AdmissionKey k;
  k.address = unmapped(remote);
  if (k.address.is_v6()) {
    auto bytes = remote.to_v6().to_bytes();
    std::array<std::uint8_t, 16> p{};
    if (remote.to_v6().is_link_local()) {
      p[0] = 0xfe;
      p[1] = 0x80;
    } else {
      for (int i = 0; i < 8; ++i) p[i] = bytes[i];
    }
    k.prefix = p;
    // Scope ids do not tell two senders apart here.
    auto v6 = remote.to_v6();
    v6.scope_id(0);
    k.address = v6;
  }
  return k;
}

bool HandshakeCounts::admit(const AdmissionKey& key, const HandshakeLimits& limits) {
  std::uint64_t addr = of_address(key.address);
  std::uint64_t pre = key.prefix ? of_prefix(*key.prefix) : 0;
  if (total_ >= limits.total || addr >= limits.per_address) return false;
  if (limits.per_prefix && key.prefix && pre >= *limits.per_prefix) return false;
  ++total_;
  ++per_address_[key.address];
  if (key.prefix) ++per_prefix_[*key.prefix];
  return true;
}

void HandshakeCounts::release(const AdmissionKey& key) {
  if (total_ > 0) --total_;
  if (auto it = per_address_.find(key.address); it != per_address_.end()) {
    if (it->second <= 1) {
      per_address_.erase(it);
    } else {
      --it->second;
    }
  }
  if (key.prefix) {
    if (auto it = per_prefix_.find(*key.prefix); it != per_prefix_.end()) {
      if (it->second <= 1) {
        per_prefix_.erase(it);
      } else {
        --it->second;
      }
    }
  }
}

std::uint64_t HandshakeCounts::of_address(const asio::ip::address& a) const {
  auto it = per_address_.find(a);
  return it == per_address_.end() ? 0 : it->second;
}

std::uint64_t HandshakeCounts::of_prefix(const std::array<std::uint8_t, 16>& p) const {
  auto it = per_prefix_.find(p);
  return it == per_prefix_.end() ? 0 : it->second;
}

}  // namespace kr_link::quic
