#pragma once

#include <cstdint>
#include <optional>

namespace korvaned::engine {

// The idle watcher: reads when this computer was last used, while the engine wants it to.
class IdleWatch {
 public:
  virtual ~IdleWatch() = default;
  // Wants readings until `until_ms` (engine time), waking a watcher that rests.
  virtual void keep_until(std::uint64_t now_ms, std::uint64_t until_ms) = 0;
  // The engine time of this computer's last input as last read; none before any reading.
  virtual std::optional<std::uint64_t> last_input_ms() = 0;
};

}  // namespace korvaned::engine
