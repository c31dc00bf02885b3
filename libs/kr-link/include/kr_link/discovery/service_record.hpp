#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kr_link/discovery/dns_name.hpp"

namespace kr_link::discovery {

// One DNS-SD service this computer publishes. The responder adds the host name's addresses
// per interface; the record names none of its own.
struct ServiceRecord {
  DnsName full_name;     // instance label followed by the service type
  DnsName service_type;  // such as "_korvane._udp.local."
  DnsName host_name;     // the SRV target, published with the interfaces' addresses
  std::uint16_t port = 0;
  std::vector<std::string> txt;  // "key=value" strings, in order
};

}  // namespace kr_link::discovery
