// The power source from UPower: its display device says whether there is a battery, and
// OnBattery whether it is in use.

#include <cstdint>

#include "kr_sys/power_source.hpp"
#include "linux/system_bus.hpp"

namespace kr_sys {
namespace linux_os {
namespace {

constexpr const char* kUpower = "org.freedesktop.UPower";
constexpr const char* kUpowerPath = "/org/freedesktop/UPower";
constexpr const char* kDevice = "org.freedesktop.UPower.Device";
constexpr std::uint32_t kBatteryType = 2;

class UpowerReader final : public PowerSourceReader {
 public:
  PowerSource read() override {
    auto bus = open_system_bus();
    if (!bus) return PowerSource::Unknown;
    sd_bus* b = bus->get();
    if (!name_has_owner(b, kUpower)) return PowerSource::Unknown;
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(b, kUpower, kUpowerPath, kUpower, "GetDisplayDevice", error.get(),
                           &reply, "") < 0) {
      return PowerSource::Unknown;
    }
    Message owned(reply);
    const char* device = nullptr;
    if (sd_bus_message_read(reply, "o", &device) < 0 || !device) return PowerSource::Unknown;
    int present = 0;
    std::uint32_t type = 0;
    int on_battery = 0;
    if (sd_bus_get_property_trivial(b, kUpower, device, kDevice, "IsPresent", error.get(), 'b',
                                    &present) < 0 ||
        sd_bus_get_property_trivial(b, kUpower, device, kDevice, "Type", error.get(), 'u', &type) <
            0) {
      return PowerSource::Unknown;
    }
    if (!present || type != kBatteryType) return PowerSource::Unknown;
    if (sd_bus_get_property_trivial(b, kUpower, kUpowerPath, kUpower, "OnBattery", error.get(), 'b',
                                    &on_battery) < 0) {
      return PowerSource::Unknown;
    }
    return on_battery ? PowerSource::Battery : PowerSource::Mains;
  }
};

}  // namespace
}  // namespace linux_os

std::unique_ptr<PowerSourceReader> upower_reader() {
  return std::make_unique<linux_os::UpowerReader>();
}

}  // namespace kr_sys
