#pragma once

// Monitors' DDC buses: the display connectors the kernel's DRM drivers list, each with the EDID
// that sysfs holds for it and the I2C bus that reaches its monitor, and transfers on such a bus.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kr_sys {

// One message of an I2C transfer: `data` is written to the device at `address`, or, for a read,
// filled with as many bytes as it holds.
struct I2cMessage {
  std::uint16_t address = 0;
  bool read = false;
  std::vector<std::uint8_t> data;
};

class I2cBus {
 public:
  virtual ~I2cBus() = default;
  // Runs the messages as one transfer, with repeated starts between them; false when the bus
  // or a device refused any of it (the read messages' bytes then mean nothing).
  virtual bool transfer(std::vector<I2cMessage>& messages) = 0;
};

// Opens I2C bus number N; nothing when it cannot be opened.
using I2cOpener = std::function<std::unique_ptr<I2cBus>(int bus)>;

// /dev/i2c-N, read-write; nothing when the device is missing (no i2c-dev module) or refused.
std::unique_ptr<I2cBus> open_i2c_dev(int bus);

// A connected display connector whose I2C bus opened.
struct DdcConnector {
  std::string name;                // the connector's folder name, "card0-DP-1"
  int bus = -1;                    // N of its bus i2c-N
  std::vector<std::uint8_t> edid;  // its `edid` file as read, possibly empty
  std::unique_ptr<I2cBus> io;
};

// The connectors under `sysfs_root`/class/drm whose status is "connected", in name order. A
// connector's bus is its `ddc` link, else its `i2c-N` child (DisplayPort AUX). Only buses that
// a listed connector names are opened: address 0x50 on other buses can be a memory module's
// EEPROM. A connector without a bus, or whose bus does not open, is left out without a word.
std::vector<DdcConnector> ddc_connectors(const std::filesystem::path& sysfs_root,
                                         const I2cOpener& open);

// The connected connectors under `sysfs_root`/class/drm that name a bus, in name order, each
// with N of its bus i2c-N, whether the bus opens or not.
std::vector<std::pair<std::string, int>> connector_buses(const std::filesystem::path& sysfs_root);

// Why `device` cannot be opened for reading and writing; no error when it can.
std::error_code open_error(const std::filesystem::path& device);

}  // namespace kr_sys
