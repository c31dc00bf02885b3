#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "kr_ddc/session.hpp"

namespace kr_ddc::session {
namespace {

constexpr std::uint16_t kEdidAddress = 0x50;
constexpr std::size_t kEdidBlockSize = 128;

// The monotonic clock itself, not the chosen platform's: the sleeps are real ones.
Pacing real_pacing() {
  return Pacing{
      [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      },
      [](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

// The base block read from the monitor at 0x50: the offset 0 written first (its outcome does
// not matter), then reads at the offset of the bytes still missing until all 128 are in.
std::optional<std::vector<std::uint8_t>> read_edid(kr_sys::I2cBus& bus) {
  std::vector<kr_sys::I2cMessage> start{{kEdidAddress, false, {0x00}}};
  (void)bus.transfer(start);
  std::vector<std::uint8_t> block(kEdidBlockSize, 0);
  std::size_t got = 0;
  while (got < kEdidBlockSize) {
    std::vector<kr_sys::I2cMessage> msgs{
        {kEdidAddress, false, {static_cast<std::uint8_t>(got)}},
        {kEdidAddress, true, std::vector<std::uint8_t>(kEdidBlockSize - got)}};
    if (!bus.transfer(msgs)) return std::nullopt;
    const auto& read = msgs[1].data;
    if (read.empty()) break;
    std::copy(read.begin(), read.end(), block.begin() + static_cast<std::ptrdiff_t>(got));
    got += read.size();
  }
  return block;
}

void take_identity(Display& d, EdidIdentity id) {
  d.maker = std::move(id.maker);
  d.product_code = id.product_code;
  d.serial_number = id.serial_number;
  d.serial_text = std::move(id.serial_text);
  d.model_name = std::move(id.model_name);
}

}  // namespace

std::vector<Display> enumerate() {
  return enumerate(Platform{});
}

std::vector<Display> enumerate(const Platform& platform) {
  const Pacing pacing = platform.pacing.now_ms ? platform.pacing : real_pacing();
  std::vector<Display> out;
  for (auto& c : kr_sys::ddc_connectors(platform.sysfs_root, platform.open_bus)) {
    Display d;
    d.name = fmt::format("{} (i2c-{})", c.name, c.bus);
    if (c.edid.size() >= kEdidBlockSize) {
      // The kernel's copy; one that does not parse leaves the display without identity.
      d.edid_present = true;
      if (auto id = parse_edid(c.edid)) take_identity(d, std::move(*id));
    } else {
      auto block = read_edid(*c.io);
      if (!block) continue;
      auto id = parse_edid(*block);
      if (!id) continue;
      d.edid_present = true;
      take_identity(d, std::move(*id));
    }
    d.backend = Backend::I2cDev;
    d.channel = I2cChannel{c.bus, std::move(c.io), pacing, std::nullopt, 0};
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace kr_ddc::session
