#include <gtest/gtest.h>

#include <vector>

#include "kr_sys/sim/clock.hpp"
#include "kr_sys/sim/ddc.hpp"

namespace kr_sys::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SimMonitor, TakesSetVcpOnlyWithItsChecksumAndRecordsEachTransfer) {
  SimClock clock;
  SimMonitorScript s;
  s.vcp[0x60] = {0x0F, 0x12};
  SimMonitor m(clock, s);
  auto bus = m.bus();

  std::vector<I2cMessage> bad{{0x37, false, {0x51, 0x84, 0x03, 0x60, 0x00, 0x11, 0xC8}}};
  EXPECT_TRUE(bus->transfer(bad));  // the bus takes it; the monitor ignores it
  EXPECT_EQ(m.value(0x60), 0x0F);
  clock.advance(50);
  std::vector<I2cMessage> good{{0x37, false, {0x51, 0x84, 0x03, 0x60, 0x00, 0x11, 0xC9}}};
  EXPECT_TRUE(bus->transfer(good));
  EXPECT_EQ(m.value(0x60), 0x11);
  EXPECT_EQ(m.value(0x10), std::nullopt);

  const auto t = m.transfers();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].at_ms, 0);
  EXPECT_EQ(t[1].at_ms, 50);
  EXPECT_EQ(t[1].data, good[0].data);
}

TEST(SimMonitor, EdidReadsFromTheWrittenOffsetAndAbsentDevicesRefuse) {
  SimClock clock;
  SimMonitorScript s;
  for (int i = 0; i < 128; ++i) s.edid.push_back(static_cast<std::uint8_t>(i));
  s.behaviour = DdcBehaviour::Nak;
  SimMonitor m(clock, s);
  auto bus = m.bus();
  std::vector<I2cMessage> read{{0x50, false, {120}}, {0x50, true, Bytes(10)}};
  ASSERT_TRUE(bus->transfer(read));
  EXPECT_EQ(read[1].data, (Bytes{120, 121, 122, 123, 124, 125, 126, 127, 0xFF, 0xFF}));

  std::vector<I2cMessage> ddc{{0x37, false, {0x51, 0x82, 0x01, 0x60, 0xDC}}};
  EXPECT_FALSE(bus->transfer(ddc));
  std::vector<I2cMessage> elsewhere{{0x52, true, Bytes(1)}};
  EXPECT_FALSE(bus->transfer(elsewhere));
  EXPECT_FALSE(m.transfers().back().ok);
}

}  // namespace
}  // namespace kr_sys::sim
