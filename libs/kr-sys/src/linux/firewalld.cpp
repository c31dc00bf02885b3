// firewalld over the system bus: zone and service settings come as a{sv} dictionaries, of
// which only "target", "ports" and "services" matter here.

#include "kr_sys/firewalld.hpp"
#include "linux/system_bus.hpp"

namespace kr_sys {
namespace linux_os {
namespace {

constexpr const char* kFirewalld = "org.fedoraproject.FirewallD1";
constexpr const char* kPath = "/org/fedoraproject/FirewallD1";
constexpr const char* kZoneInterface = "org.fedoraproject.FirewallD1.zone";
// firewalld's error for a name it does not know.
constexpr const char* kInvalidService = "INVALID_SERVICE";

// Reads an a(ss) of ports; the message stands inside the variant.
int read_ports(sd_bus_message* m, std::vector<FirewallPort>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "(ss)");
  if (r < 0) return r;
  const char* ports = nullptr;
  const char* protocol = nullptr;
  while ((r = sd_bus_message_read(m, "(ss)", &ports, &protocol)) > 0) {
    out.push_back(FirewallPort{ports ? ports : "", protocol ? protocol : ""});
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Walks an a{sv} settings dictionary into `zone`; unknown keys and types are skipped.
int read_settings(sd_bus_message* m, FirewallZone& zone) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    const std::string name = key ? key : "";
    const char* contents = nullptr;
    if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) return r;
    const std::string type = contents ? contents : "";
    if (name == "target" && type == "s") {
      const char* target = nullptr;
      if ((r = sd_bus_message_read(m, "v", "s", &target)) < 0) return r;
      zone.target = target ? target : "";
    } else if (name == "ports" && type == "a(ss)") {
      if ((r = sd_bus_message_enter_container(m, 'v', "a(ss)")) < 0) return r;
      if ((r = read_ports(m, zone.ports)) < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    } else if (name == "services" && type == "as") {
      if ((r = sd_bus_message_enter_container(m, 'v', "as")) < 0) return r;
      if ((r = read_string_array(m, zone.services)) < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

class BusFirewalld final : public Firewalld {
 public:
  explicit BusFirewalld(Bus bus) : bus_(std::move(bus)) {}

  bool running() override { return name_has_owner(bus_.get(), kFirewalld); }

  kr_core::Result<std::vector<std::string>, std::string> active_zones() override {
    std::vector<std::string> zones;
    {
      auto reply = call(kZoneInterface, "getActiveZones", "which zones are active", nullptr);
      if (!reply) return kr_core::Err{reply.error()};
      sd_bus_message* m = reply->get();
      int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
      while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* zone = nullptr;
        if ((r = sd_bus_message_read(m, "s", &zone)) < 0) break;
        zones.emplace_back(zone ? zone : "");
        if ((r = sd_bus_message_skip(m, "a{sv}")) < 0) break;
        r = sd_bus_message_exit_container(m);
      }
      if (r < 0) return kr_core::Err{"cannot read which zones are active: " + errno_text(r)};
    }
    if (!zones.empty()) return zones;
    auto zone = default_zone();
    if (!zone) return kr_core::Err{zone.error()};
    zones.push_back(std::move(*zone));
    return zones;
  }

  kr_core::Result<std::string, std::string> default_zone() override {
    auto reply = call(kFirewalld, "getDefaultZone", "the default zone", nullptr);
    if (!reply) return kr_core::Err{reply.error()};
    const char* zone = nullptr;
    const int r = sd_bus_message_read(reply->get(), "s", &zone);
    if (r < 0 || !zone) return kr_core::Err{"cannot read the default zone: " + errno_text(r)};
    return std::string(zone);
  }

  kr_core::Result<std::vector<std::string>, std::string> all_zones() override {
    auto reply = call(kZoneInterface, "getZones", "the zones", nullptr);
    if (!reply) return kr_core::Err{reply.error()};
    std::vector<std::string> zones;
    const int r = read_string_array(reply->get(), zones);
    if (r < 0) return kr_core::Err{"cannot read the zones: " + errno_text(r)};
    return zones;
  }

  kr_core::Result<FirewallZone, std::string> zone(const std::string& name) override {
    const std::string what = "zone " + name;
    auto reply = call(kZoneInterface, "getZoneSettings2", what, name.c_str());
    if (!reply) return kr_core::Err{reply.error()};
    FirewallZone zone;
    const int r = read_settings(reply->get(), zone);
    if (r < 0) return kr_core::Err{"cannot read " + what + ": " + errno_text(r)};
    return zone;
  }

  kr_core::Result<std::optional<FirewallService>, std::string> service(
      const std::string& name) override {
    const std::string what = "service " + name;
    bool unknown = false;
    auto reply = call(kFirewalld, "getServiceSettings2", what, name.c_str(), &unknown);
    if (unknown) return std::optional<FirewallService>();
    if (!reply) return kr_core::Err{reply.error()};
    FirewallZone settings;
    const int r = read_settings(reply->get(), settings);
    if (r < 0) return kr_core::Err{"cannot read " + what + ": " + errno_text(r)};
    return std::optional<FirewallService>(FirewallService{std::move(settings.ports)});
  }

  kr_core::Result<bool, std::string> panic_mode() override {
    auto reply = call(kFirewalld, "queryPanicMode", "panic mode", nullptr);
    if (!reply) return kr_core::Err{reply.error()};
    int on = 0;
    const int r = sd_bus_message_read(reply->get(), "b", &on);
    if (r < 0) return kr_core::Err{"cannot read panic mode: " + errno_text(r)};
    return on != 0;
  }

 private:
  // Calls `method` with no argument or one string; `unknown` (when given) is set instead of an
  // error when firewalld answers that it knows no such name.
  kr_core::Result<Message, std::string> call(const char* interface, const char* method,
                                             const std::string& what, const char* argument,
                                             bool* unknown = nullptr) {
    BusError error;
    sd_bus_message* reply = nullptr;
    const int r = argument ? sd_bus_call_method(bus_.get(), kFirewalld, kPath, interface, method,
                                                error.get(), &reply, "s", argument)
                           : sd_bus_call_method(bus_.get(), kFirewalld, kPath, interface, method,
                                                error.get(), &reply, "");
    if (r < 0) {
      const std::string text = error.text(r);
      if (unknown && text.find(kInvalidService) != std::string::npos) {
        *unknown = true;
      }
      return kr_core::Err{"cannot read " + what + ": " + text};
    }
    return Message(reply);
  }

  Bus bus_;
};

}  // namespace
}  // namespace linux_os

kr_core::Result<std::unique_ptr<Firewalld>, std::string> open_firewalld() {
  auto bus = linux_os::open_system_bus();
  if (!bus) return kr_core::Err{bus.error()};
  return std::unique_ptr<Firewalld>(std::make_unique<linux_os::BusFirewalld>(std::move(*bus)));
}

}  // namespace kr_sys
