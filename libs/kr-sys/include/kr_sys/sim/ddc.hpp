#pragma once

// A scripted monitor on a simulated I2C bus: its EDID at 0x50, and at 0x37 a DDC/CI device
// that answers VCP reads and writes and hands out its capabilities string in fragments. Every
// transfer is recorded with the clock's time, so tests can see how commands were spaced.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kr_sys/clock.hpp"
#include "kr_sys/ddc.hpp"

namespace kr_sys::sim {

enum class DdcBehaviour : std::uint8_t {
  Answers,  // a working monitor
  Silent,   // takes requests at 0x37 but never has a reply ready (the null message)
  Nak,      // no device at 0x37: every transfer there fails
  Garbled,  // replies with one byte of their payload flipped
};

struct SimMonitorScript {
  std::vector<std::uint8_t> edid;  // empty: nothing answers at 0x50
  struct Feature {
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
  };
  std::map<std::uint8_t, Feature> vcp;  // codes the monitor supports
  std::string capabilities;
  DdcBehaviour behaviour = DdcBehaviour::Answers;
  // Set VCP values the monitor refuses to take: the bus fails the transfer that carries one.
  std::vector<std::uint16_t> refused_values;
};

struct SimTransfer {
  std::int64_t at_ms = 0;  // the clock's steady time when the transfer ran
  std::uint16_t address = 0;
  bool read = false;
  std::vector<std::uint8_t> data;  // what was written, or what the read returned
  bool ok = true;
};

class SimMonitor {
 public:
  SimMonitor(const Clock& clock, SimMonitorScript script);

  // A bus on which this monitor sits; the monitor outlives no bus handle it gave out.
  std::unique_ptr<I2cBus> bus();
  // The next DDC/CI read at 0x37 returns exactly these bytes (padded with zeros to the length
  // read), in place of the monitor's own reply; for replies a monitor should never give.
  void reply_next(std::vector<std::uint8_t> raw);

  std::vector<SimTransfer> transfers() const;
  std::optional<std::uint16_t> value(std::uint8_t code) const;

  // What each of its buses does with a transfer.
  bool transfer(std::vector<I2cMessage>& messages);

 private:
  void take_request(const std::vector<std::uint8_t>& bytes);
  bool refuses(const std::vector<std::uint8_t>& bytes) const;
  std::vector<std::uint8_t> framed(std::vector<std::uint8_t> payload) const;

  const Clock& clock_;
  mutable std::mutex mu_;
  SimMonitorScript script_;
  std::size_t edid_offset_ = 0;
  std::vector<std::uint8_t> reply_;  // the reply the last request prepared
  std::deque<std::vector<std::uint8_t>> raw_replies_;
  std::vector<SimTransfer> transfers_;
};

}  // namespace kr_sys::sim
