#pragma once

// A sysfs tree in a real temporary folder, as the DRM drivers lay it out: display connectors
// under class/drm with their status and edid files, I2C buses under bus/i2c/devices.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kr_test/temp_dir.hpp"

namespace kr_test {

// An EDID base block of maker "ABC" with the product code's and the serial's low bytes given,
// the rest zero: enough for a display's identity key.
inline std::vector<std::uint8_t> edid_block(std::uint8_t product_low, std::uint8_t serial_low) {
  std::vector<std::uint8_t> e(128, 0);
  const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(header), std::end(header), e.begin());
  e[8] = 0x04;  // "ABC"
  e[9] = 0x43;
  e[10] = product_low;
  e[12] = serial_low;
  return e;
}

class FakeSysfs {
 public:
  FakeSysfs() {
    std::filesystem::create_directories(drm());
    std::filesystem::create_directories(root() / "bus/i2c/devices");
  }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path drm() const { return root() / "class/drm"; }

  // A connector folder with its status ("connected", "disconnected") and edid file.
  std::filesystem::path connector(const std::string& name, std::string_view status,
                                  std::string_view edid = {}) {
    const auto d = drm() / name;
    std::filesystem::create_directories(d);
    std::ofstream(d / "status") << status << "\n";
    std::ofstream(d / "edid", std::ios::binary) << edid;
    return d;
  }
  // The connector's bus as its "ddc" link to bus/i2c/devices/i2c-N.
  void ddc_link(const std::filesystem::path& connector, int bus) {
    const auto target = root() / "bus/i2c/devices" / ("i2c-" + std::to_string(bus));
    std::filesystem::create_directories(target);
    std::filesystem::create_directory_symlink(target, connector / "ddc");
  }
  // The connector's bus as its child i2c-N, as DisplayPort AUX channels appear.
  void aux_child(const std::filesystem::path& connector, int bus) {
    std::filesystem::create_directories(connector / ("i2c-" + std::to_string(bus)));
  }

 private:
  TempDir dir_{"kr-sysfs"};
};

}  // namespace kr_test
