#pragma once

// A power source for tests: a set answer, counted readings.

#include <atomic>

#include "kr_sys/power_source.hpp"

namespace kr_sys::sim {

class SimPowerSource final : public PowerSourceReader {
 public:
  void set(PowerSource source) { source_.store(source); }
  int readings() const { return readings_.load(); }
  PowerSource read() override {
    ++readings_;
    return source_.load();
  }

 private:
  std::atomic<PowerSource> source_{PowerSource::Unknown};
  std::atomic<int> readings_{0};
};

}  // namespace kr_sys::sim
