#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/ports/sound.hpp"
#include "kr_core/id.hpp"
#include "kr_link/link.hpp"
#include "kr_rt/clock.hpp"

namespace korvaned::engine::sound {

// Stamps each captured frame and puts it on the link to the computer that hears it. Runs on the
// capture's thread; a frame the link refuses is lost and the next one goes as usual.
class SoundSender final : public FrameSink {
 public:
  SoundSender(std::shared_ptr<const kr_rt::Clock> clock, std::shared_ptr<kr_link::Link> link,
              std::uint64_t epoch, kr_core::id::SeatId peer, bool microphone);

  void send_frame(std::span<const std::int16_t> samples, bool mono) override;

  std::uint32_t frames() const { return frames_.load(std::memory_order_relaxed); }
  bool microphone() const { return microphone_; }

 private:
  std::shared_ptr<const kr_rt::Clock> clock_;
  std::uint64_t made_us_;
  std::shared_ptr<kr_link::Link> link_;
  std::uint64_t epoch_;
  kr_core::id::SeatId peer_;
  std::atomic<std::uint32_t> frames_{0};
  bool microphone_;
};

}  // namespace korvaned::engine::sound
