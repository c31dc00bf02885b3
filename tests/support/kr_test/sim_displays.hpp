#pragma once

// Monitors on simulated buses under a fake sysfs tree, found by the session's enumeration, with
// a clock that sleeping moves.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kr_ddc/session.hpp"
#include "kr_sys/sim/clock.hpp"
#include "kr_sys/sim/ddc.hpp"
#include "kr_test/fake_sysfs.hpp"

namespace kr_ddc::session {

using Bytes = std::vector<std::uint8_t>;
using kr_sys::sim::SimMonitor;
using kr_sys::sim::SimMonitorScript;

inline Bytes edid_block(std::uint8_t product_low) {
  return kr_test::edid_block(product_low, 7);
}

// What a display command says when no display answers over DDC/CI, before what this computer
// shows of its buses; and what it shows when no i2c-dev device exists.
inline const std::string kNoDisplayCauses =
    "No DDC-capable displays found.\n\nThis is not the same as having no monitor attached.\n\n"
    "Likely causes:\n\n"
    "  * The display is asleep or the screen is locked. DDC enumeration returns\n"
    "    nothing while a panel is dark, even though the OS still lists it.\n"
    "    Wake the display and try again.\n"
    "  * The monitor has no DDC-capable input on this connection.\n";
inline const std::string kNoI2cDevices =
    "  * No /dev/i2c-* exists: the i2c-dev module is not loaded (`sudo modprobe i2c-dev`).\n";

inline std::string as_text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Monitors on buses under a fake sysfs tree, with a clock that sleeping moves.
class SessionFixture : public ::testing::Test {
 protected:
  SimMonitor& monitor(int bus, SimMonitorScript script) {
    auto m = std::make_unique<SimMonitor>(clock_, std::move(script));
    auto& ref = *m;
    monitors_[bus] = std::move(m);
    return ref;
  }
  Platform platform() {
    Platform p;
    p.sysfs_root = sys_.root();
    p.open_bus = [this](int bus) -> std::unique_ptr<kr_sys::I2cBus> {
      opened_.push_back(bus);
      auto it = monitors_.find(bus);
      return it == monitors_.end() ? nullptr : it->second->bus();
    };
    p.pacing = Pacing{[this] { return clock_.steady_ms(); },
                      [this](std::int64_t ms) { clock_.advance(ms); }};
    return p;
  }
  // One display on bus 5 for DDC/CI tests.
  Display one_display(SimMonitorScript script) {
    script.edid = edid_block(0x42);
    monitor(5, std::move(script));
    sys_.ddc_link(sys_.connector("card0-DP-1", "connected", as_text(edid_block(0x42))), 5);
    auto list = enumerate(platform());
    EXPECT_EQ(list.size(), 1u);
    return std::move(list.at(0));
  }

  // One display per script, in order, each on a bus and connector of its own with an EDID in
  // sysfs; tests then set the identity each case needs. The monitors and connectors of an
  // earlier call go: no display from it may be left.
  std::vector<Display> displays(std::vector<SimMonitorScript> scripts) {
    monitors_.clear();
    std::filesystem::remove_all(sys_.drm());
    std::filesystem::create_directories(sys_.drm());
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      const int bus = 20 + static_cast<int>(i);
      const auto edid = edid_block(static_cast<std::uint8_t>(0x40 + i));
      monitor(bus, std::move(scripts[i]));
      sys_.ddc_link(sys_.connector("card0-DP-" + std::to_string(i + 1), "connected", as_text(edid)),
                    bus);
    }
    auto list = enumerate(platform());
    EXPECT_EQ(list.size(), scripts.size());
    return list;
  }

  kr_sys::sim::SimClock clock_;
  kr_test::FakeSysfs sys_;
  std::map<int, std::unique_ptr<SimMonitor>> monitors_;
  std::vector<int> opened_;
};

}  // namespace kr_ddc::session
