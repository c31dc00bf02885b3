#pragma once

#include <atomic>
#include <cstdint>
#include <variant>

namespace korvaned::engine {

namespace panel {
// Reads the shared monitor's input; answered with a MonitorRead worker event.
struct Read {};
// Writes an input to the shared monitor; answered with a MonitorWritten worker event.
struct Write {
  std::uint32_t number = 0;
  std::uint8_t code = 0;
  // 0: a move of this computer's own asked for it; any other value: another computer did.
  std::uint8_t origin = 0;
};
}  // namespace panel

using PanelRequest = std::variant<panel::Read, panel::Write>;

// The engine's channel to the monitor thread and the count of writes in flight (the engine adds
// one per write it hands over and takes it back when the send fails; the thread takes one off
// when it has carried a write out).
class PanelChannel {
 public:
  virtual ~PanelChannel() = default;
  virtual bool send(PanelRequest request) = 0;

  std::atomic<std::uint64_t> pending{0};

  // Hands a write over, counting it while it is in flight.
  bool write(std::uint32_t number, std::uint8_t code, std::uint8_t origin = 0) {
    pending.fetch_add(1, std::memory_order_acq_rel);
    if (send(panel::Write{number, code, origin})) return true;
    pending.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
};

}  // namespace korvaned::engine
