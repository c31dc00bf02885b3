#include "kr_link/net/connection_entry.hpp"

namespace kr_link::net {

OutQueues make_out_queues() {
  auto [control_tx, control_rx] = kr_rt::make_queue<kr_core::msg::ControlMessage>(kControlQueue);
  auto [keys_tx, keys_rx] = kr_rt::make_queue<KeyRecord>(kKeyQueue);
  auto [clip_tx, clip_rx] = kr_rt::make_queue<ClipboardItem>(kClipboardQueue);
  auto [image_tx, image_rx] = kr_rt::make_queue<ClipboardImage>(kImageQueue);
  auto [audio_tx, audio_rx] = kr_rt::make_queue<QueuedAudio>(kAudioQueue);
  return OutQueues{OutSenders{std::move(control_tx), std::move(keys_tx), std::move(clip_tx),
                              std::move(image_tx), std::move(audio_tx)},
                   OutReceivers{std::move(control_rx), std::move(keys_rx), std::move(clip_rx),
                                std::move(image_rx), std::move(audio_rx)}};
}

}  // namespace kr_link::net
