#pragma once
// A registered connection as the link's table keeps it: the QUIC connection, and the sending
// ends of its five outgoing queues, which the connection's send tasks drain onto one stream
// each. A queue closes when the session and the entry have both let go of it.

#include <asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "kr_core/msg/control_message.hpp"
#include "kr_link/link_items.hpp"
#include "kr_link/net/transport_names.hpp"
#include "kr_link/quic/connection.hpp"
#include "kr_rt/queue.hpp"

namespace kr_link::net {

inline constexpr std::size_t kControlQueue = 256;
inline constexpr std::size_t kKeyQueue = 16'384;
inline constexpr std::size_t kClipboardQueue = 4;
inline constexpr std::size_t kImageQueue = 2;
inline constexpr std::size_t kAudioQueue = 10;

// The sending ends of one connection's queues.
struct OutSenders {
  kr_rt::Sender<kr_core::msg::ControlMessage> control;
  kr_rt::Sender<KeyRecord> keys;
  kr_rt::Sender<ClipboardItem> clipboard;
  kr_rt::Sender<ClipboardImage> image;
  kr_rt::Sender<QueuedAudio> audio;
};

// The receiving ends, one per send task.
struct OutReceivers {
  kr_rt::Receiver<kr_core::msg::ControlMessage> control;
  kr_rt::Receiver<KeyRecord> keys;
  kr_rt::Receiver<ClipboardItem> clipboard;
  kr_rt::Receiver<ClipboardImage> image;
  kr_rt::Receiver<QueuedAudio> audio;
};

struct OutQueues {
  OutSenders senders;
  OutReceivers receivers;
};

// Five queues of the fixed capacities.
OutQueues make_out_queues();

// Exported from each link connection's TLS session; both ends get the same bytes.
using Tiebreak = std::array<std::uint8_t, 16>;

struct ConnectionEntry {
  std::chrono::steady_clock::time_point connected_at;
  asio::ip::udp::endpoint addr;
  Connection connection;
  OutSenders out;
  std::uint64_t serial = 0;
  Tiebreak tiebreak{};
  bool dialed_here = false;
};

}  // namespace kr_link::net
