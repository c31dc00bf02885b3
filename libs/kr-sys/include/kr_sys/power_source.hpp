#pragma once

// Whether this computer runs on mains or on its battery.

#include <cstdint>
#include <memory>

namespace kr_sys {

enum class PowerSource : std::uint8_t {
  Unknown = 0,  // no verdict: no power manager, no battery, or an unreadable answer
  Mains = 1,
  Battery = 2,
};

class PowerSourceReader {
 public:
  virtual ~PowerSourceReader() = default;
  virtual PowerSource read() = 0;
};

// UPower on the system bus, asked afresh on every reading (it may come and go).
std::unique_ptr<PowerSourceReader> upower_reader();

}  // namespace kr_sys
