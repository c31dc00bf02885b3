#include "kr_link/quic/address.hpp"

#include <fmt/format.h>

#include <cstring>

namespace kr_link::quic {

asio::ip::address unmapped(const asio::ip::address& ip) {
  if (ip.is_v6() && ip.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
  return ip;
}

asio::ip::udp::endpoint unmapped(const asio::ip::udp::endpoint& address) {
  return {unmapped(address.address()), address.port()};
}

std::string endpoint_text(const asio::ip::udp::endpoint& address) {
  const auto u = unmapped(address);
  if (u.address().is_v6()) return fmt::format("[{}]:{}", u.address().to_string(), u.port());
  return fmt::format("{}:{}", u.address().to_string(), u.port());
}

asio::ip::address to_asio(const kr_sys::IpAddress& ip) {
  if (ip.v6) {
    asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), ip.bytes.data(), 16);
    return asio::ip::address_v6(b);
  }
  asio::ip::address_v4::bytes_type b;
  std::memcpy(b.data(), ip.bytes.data(), 4);
  return asio::ip::address_v4(b);
}

kr_sys::IpAddress to_sys(const asio::ip::address& ip) {
  kr_sys::IpAddress out;
  if (ip.is_v6()) {
    out.v6 = true;
    const auto b = ip.to_v6().to_bytes();
    std::memcpy(out.bytes.data(), b.data(), 16);
  } else {
    const auto b = ip.to_v4().to_bytes();
    std::memcpy(out.bytes.data(), b.data(), 4);
  }
  return out;
}

asio::ip::udp::endpoint to_endpoint(const kr_sys::ResolvedAddress& address) {
  auto ip = to_asio(address.ip);
  if (ip.is_v6()) {
    auto v6 = ip.to_v6();
    v6.scope_id(address.scope_id);
    ip = v6;
  }
  return {ip, address.port};
}

}  // namespace kr_link::quic
