#pragma once

#include "kr_core/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kr_link::quic {

// A text that is no typed address; it carries the text as it was passed, untrimmed. The link's
// operations answer it as their not-an-address error.
struct NotAnAddress {
  std::string text;
  bool operator==(const NotAnAddress&) const = default;
};

// An address as a person types it: a host (a name, an IPv4 address, or an IPv6 address in
// brackets, with an optional zone) and a port.
struct HostPort {
  std::string host;  // without the brackets of an IPv6 address
  std::string text;  // the whole text, white space at both ends trimmed
  std::uint16_t port = 0;

  // "desk-pc.local:47400", "192.168.1.20:47400", "[fe80::1%3]:47400".
  static kr_core::Result<HostPort, NotAnAddress> parse(std::string_view text);

  bool operator==(const HostPort&) const = default;
};

}  // namespace kr_link::quic
