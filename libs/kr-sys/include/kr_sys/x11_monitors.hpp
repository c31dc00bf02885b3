#pragma once

// The X server's monitors (RandR 1.5) with their outputs' names and EDID, and the X resources.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kr_core/layout/screens.hpp"
#include "kr_core/result.hpp"

namespace kr_sys::x11 {

// What the X server tells of one monitor.
struct MonitorFacts {
  std::string monitor_name;
  std::optional<std::string> output_name;  // its first output, when it has one
  kr_core::layout::Rect rect;
  std::uint32_t mm_w = 0;
  std::uint32_t mm_h = 0;
  std::vector<std::uint8_t> edid;  // empty when the output has none
};

class MonitorReader {
 public:
  virtual ~MonitorReader() = default;
  // The active monitors in the server's order; an error text when RandR 1.5 cannot tell.
  virtual kr_core::Result<std::vector<MonitorFacts>, std::string> monitors() = 0;
  // The root window's RESOURCE_MANAGER text; empty when there is none.
  virtual std::string resources() = 0;
};

// Connects to the display named, or $DISPLAY without one; the error is a sentence for people.
kr_core::Result<std::unique_ptr<MonitorReader>, std::string> open_monitor_reader(
    std::optional<std::string> display);

}  // namespace kr_sys::x11
