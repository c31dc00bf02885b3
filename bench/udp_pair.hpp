#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kr_bench {

// Two UDP sockets on loopback, each connected to the other: the raw floor the benchmarks
// measure the link against.
struct UdpPair {
  int a = socket(AF_INET, SOCK_DGRAM, 0);
  int b = socket(AF_INET, SOCK_DGRAM, 0);

  UdpPair() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    bind(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    sockaddr_in aa{}, ba{};
    socklen_t len = sizeof aa;
    getsockname(a, reinterpret_cast<sockaddr*>(&aa), &len);
    len = sizeof ba;
    getsockname(b, reinterpret_cast<sockaddr*>(&ba), &len);
    connect(a, reinterpret_cast<sockaddr*>(&ba), sizeof ba);
    connect(b, reinterpret_cast<sockaddr*>(&aa), sizeof aa);
  }
  UdpPair(const UdpPair&) = delete;
  UdpPair& operator=(const UdpPair&) = delete;
  ~UdpPair() {
    close(a);
    close(b);
  }
};

}  // namespace kr_bench
