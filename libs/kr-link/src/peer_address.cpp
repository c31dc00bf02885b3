#include "kr_link/peer_address.hpp"

#include <asio/ip/udp.hpp>

#include <cstring>

namespace kr_link {

PeerAddress::PeerAddress() : PeerAddress(UdpEndpoint()) {}

PeerAddress::PeerAddress(const UdpEndpoint& endpoint) {
  static_assert(sizeof(bytes_) >= sizeof(asio::ip::udp::endpoint));
  len_ = static_cast<std::uint8_t>(endpoint.size());
  std::memcpy(bytes_.data(), endpoint.data(), len_);
}

PeerAddress::operator UdpEndpoint() const {
  return endpoint();
}

UdpEndpoint PeerAddress::endpoint() const {
  UdpEndpoint out;
  out.resize(len_);
  std::memcpy(out.data(), bytes_.data(), len_);
  return out;
}

asio::ip::address PeerAddress::address() const {
  return endpoint().address();
}

unsigned short PeerAddress::port() const {
  return endpoint().port();
}

}  // namespace kr_link
