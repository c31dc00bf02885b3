#pragma once

// Reading firewalld's settings over the system bus: the zones this computer is in, what each
// lets in, the services they name and whether panic mode is on. Changes are made by
// firewall-cmd as an administrator, never here.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kr_core/result.hpp"

namespace kr_sys {

// One "port/protocol" entry of a zone or service, as firewalld lists it ("5353" or a range
// "60000-61000", and "udp", "tcp", ...).
struct FirewallPort {
  std::string ports;
  std::string protocol;
};

struct FirewallZone {
  std::string target;  // "ACCEPT" lets everything in
  std::vector<FirewallPort> ports;
  std::vector<std::string> services;
};

struct FirewallService {
  std::vector<FirewallPort> ports;
};

class Firewalld {
 public:
  virtual ~Firewalld() = default;
  // Whether firewalld runs (its name has an owner on the bus).
  virtual bool running() = 0;
  // The zones in use: the active ones, else the default zone. Errors are sentences.
  virtual kr_core::Result<std::vector<std::string>, std::string> active_zones() = 0;
  virtual kr_core::Result<std::string, std::string> default_zone() = 0;
  // Every zone firewalld knows, in use or not.
  virtual kr_core::Result<std::vector<std::string>, std::string> all_zones() = 0;
  virtual kr_core::Result<FirewallZone, std::string> zone(const std::string& name) = 0;
  // None when firewalld knows no service of that name.
  virtual kr_core::Result<std::optional<FirewallService>, std::string> service(
      const std::string& name) = 0;
  virtual kr_core::Result<bool, std::string> panic_mode() = 0;
};

// firewalld on the system bus, on a connection of its own.
kr_core::Result<std::unique_ptr<Firewalld>, std::string> open_firewalld();

}  // namespace kr_sys
