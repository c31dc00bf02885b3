#include "engine/sound/sound_sender.hpp"

namespace korvaned::engine::sound {

SoundSender::SoundSender(std::shared_ptr<const kr_rt::Clock> clock,
                         std::shared_ptr<kr_link::Link> link, std::uint64_t epoch,
                         kr_core::id::SeatId peer, bool microphone)
    : clock_(std::move(clock)),
      made_us_(clock_->now_us()),
      link_(std::move(link)),
      epoch_(epoch),
      peer_(std::move(peer)),
      microphone_(microphone) {}

void SoundSender::send_frame(std::span<const std::int16_t> samples, bool mono) {
  kr_core::msg::AudioFrame frame;
  frame.seq = frames_.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::uint64_t now = clock_->now_us();
  frame.sent_us = now > made_us_ ? now - made_us_ : 0;
  frame.stream = static_cast<std::uint32_t>(epoch_);
  frame.mono = mono;
  frame.samples.assign(samples.begin(), samples.end());
  // A refused frame is lost without a word; the stream goes on with the next one.
  (void)link_->send_audio(peer_, std::move(frame));
}

}  // namespace korvaned::engine::sound
