#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>

#include "kr_test/xtest_send.hpp"

namespace kr_bench {

namespace xtest = kr_input::testing::xtest;

// A connection that acts as an X server's own keyboard and mouse, as the device helper does.
class OwnDevices {
 public:
  explicit OwnDevices(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (!xcb_connection_has_error(c_)) own_ = xtest::own_devices(c_);
  }
  ~OwnDevices() { xcb_disconnect(c_); }
  OwnDevices(const OwnDevices&) = delete;
  OwnDevices& operator=(const OwnDevices&) = delete;

  bool ok() const { return own_.ok(); }
  bool key(std::uint8_t code, bool down) {
    const std::uint8_t kind = down ? xtest::kDeviceKeyPress : xtest::kDeviceKeyRelease;
    return xtest::key_or_button(c_, static_cast<std::uint8_t>(own_.first_event + kind), code,
                                own_.keyboard);
  }
  bool move(std::int32_t dx, std::int32_t dy) {
    return xtest::motion(c_, own_.first_event, own_.mouse, dx, dy);
  }

 private:
  xcb_connection_t* c_;
  xtest::OwnDevices own_;
};

}  // namespace kr_bench
