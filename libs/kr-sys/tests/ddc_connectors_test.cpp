#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kr_sys/ddc.hpp"
#include "kr_test/fake_sysfs.hpp"
#include "kr_test/temp_dir.hpp"

namespace kr_sys {
namespace {

namespace fs = std::filesystem;

class NullBus final : public I2cBus {
 public:
  bool transfer(std::vector<I2cMessage>&) override { return false; }
};

using kr_test::FakeSysfs;

TEST(DdcConnectors, ListsConnectedConnectorsWithTheirBusAndOpensNoOtherBus) {
  FakeSysfs sys;
  const std::string edid(128, '\x42');
  sys.ddc_link(sys.connector("card0-DP-1", "connected", edid), 5);
  sys.aux_child(sys.connector("card0-DP-2", "connected"), 7);
  sys.ddc_link(sys.connector("card0-HDMI-A-1", "disconnected", edid), 3);
  sys.ddc_link(sys.connector("card0-eDP-1", "connected", edid), 9);  // does not open
  sys.connector("card1-VGA-1", "connected", edid);                   // names no bus
  fs::create_directories(sys.root() / "bus/i2c/devices/i2c-1");      // a memory module's bus
  fs::create_directories(sys.drm() / "card0");
  fs::create_directories(sys.drm() / "renderD128");
  std::ofstream(sys.drm() / "version") << "drm 1.1.0\n";

  std::vector<int> opened;
  auto opener = [&](int bus) -> std::unique_ptr<I2cBus> {
    opened.push_back(bus);
    if (bus == 9) return nullptr;
    return std::make_unique<NullBus>();
  };
  auto got = ddc_connectors(sys.root(), opener);

  EXPECT_EQ(opened, (std::vector<int>{5, 7, 9}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "card0-DP-1");
  EXPECT_EQ(got[0].bus, 5);
  EXPECT_EQ(got[0].edid, std::vector<std::uint8_t>(128, 0x42));
  EXPECT_NE(got[0].io, nullptr);
  EXPECT_EQ(got[1].name, "card0-DP-2");
  EXPECT_EQ(got[1].bus, 7);
  EXPECT_TRUE(got[1].edid.empty());
}

TEST(DdcConnectors, NoDrmFolderListsNothing) {
  kr_test::TempDir dir;
  int opens = 0;
  auto got = ddc_connectors(dir.path() / "nowhere", [&](int) -> std::unique_ptr<I2cBus> {
    ++opens;
    return std::make_unique<NullBus>();
  });
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(opens, 0);
}

TEST(DdcConnectors, AMissingI2cDeviceDoesNotOpen) {
  // No bus of this number exists anywhere; the real opener says so instead of failing.
  EXPECT_EQ(open_i2c_dev(987654), nullptr);
}

}  // namespace
}  // namespace kr_sys
