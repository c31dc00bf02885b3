#pragma once
// A socket address as the link's interface carries it, without the socket library's headers.
// It converts to and from asio's UDP endpoint both ways; whoever reads its parts includes
// <asio/ip/udp.hpp> itself.

#include <array>
#include <cstdint>

namespace asio::ip {
class address;
class udp;
template <typename InternetProtocol>
class basic_endpoint;
}  // namespace asio::ip

namespace kr_link {

using UdpEndpoint = asio::ip::basic_endpoint<asio::ip::udp>;

class PeerAddress {
 public:
  PeerAddress();                             // what a default endpoint is: 0.0.0.0, port 0
  PeerAddress(const UdpEndpoint& endpoint);  // implicit: it stands for the endpoint
  operator UdpEndpoint() const;

  UdpEndpoint endpoint() const;
  asio::ip::address address() const;
  unsigned short port() const;

 private:
  // The system's socket address (IPv4 or IPv6), as the endpoint holds it.
  alignas(8) std::array<std::uint8_t, 28> bytes_{};
  std::uint8_t len_ = 0;
};

}  // namespace kr_link
