#pragma once
// The five send tasks of a connection. Each owns one queue and one outgoing unidirectional stream
// whose first byte is its class. A task ends silently when a write fails, and finishes its stream
// cleanly once its queue is empty and every sending end is gone; either way its queue closes, so
// the Link operation for that class answers "not connected" from then on.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>

#include "kr_core/msg/control_message.hpp"
#include "kr_link/link_items.hpp"
#include "kr_link/net/transport_names.hpp"
#include "kr_link/quic/connection.hpp"
#include "kr_rt/queue.hpp"

namespace kr_link::net::session {

// A write on the two small-item streams grows while it holds fewer bytes than this.
inline constexpr std::size_t kSendBatchBytes = 16'384;
// Sound queued longer ago than this is not sent (the frame that opens the stream excepted).
inline constexpr std::chrono::milliseconds kAudioMaxAge{100};

// Opens at once and writes the class byte with the Hello frame, then the queued messages.
asio::awaitable<void> write_control(Connection conn,
                                    kr_rt::Receiver<kr_core::msg::ControlMessage> queue,
                                    kr_core::msg::ControlMessage hello);
// Opens at once and writes the class byte alone, then the queued records.
asio::awaitable<void> write_keys(Connection conn, kr_rt::Receiver<KeyRecord> queue);
// These three open their stream at their first item, one item per write.
asio::awaitable<void> write_clipboard(Connection conn, kr_rt::Receiver<ClipboardItem> queue);
asio::awaitable<void> write_image(Connection conn, kr_rt::Receiver<ClipboardImage> queue);
asio::awaitable<void> write_audio(Connection conn, kr_rt::Receiver<QueuedAudio> queue);

// Whether a frame queued at `queued_at` may still go out at `now`: at most 100 ms old, or
// stamped after now.
bool audio_fresh(std::chrono::steady_clock::time_point queued_at,
                 std::chrono::steady_clock::time_point now);

}  // namespace kr_link::net::session
