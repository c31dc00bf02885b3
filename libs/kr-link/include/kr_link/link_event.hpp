#pragma once
// Everything the link tells the engine, on one unbounded queue. For one connection, Up comes
// before every other event of it and nothing comes after its Down.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kr_core/id.hpp"
#include "kr_core/msg/audio_frame.hpp"
#include "kr_core/msg/control_message.hpp"
#include "kr_core/platform.hpp"
#include "kr_link/link_items.hpp"
#include "kr_link/link_notice.hpp"
#include "kr_link/peer_address.hpp"
#include "kr_rt/queue_fwd.hpp"

namespace kr_link {

namespace event {

// A connection came up and was registered.
struct Up {
  kr_core::msg::Hello hello;  // seat_name already normalised
  PeerAddress addr;
  kr_core::id::SeatId peer;
};
// A registered connection ended.
struct Down {
  kr_core::id::SeatId peer;
  std::string reason;
  bool replaced = false;  // a newer connection to the same computer took over
};
struct Message {
  kr_core::id::SeatId peer;
  kr_core::msg::ControlMessage message;
};
struct Key {
  kr_core::id::SeatId peer;
  KeyRecord record;
};
struct Datagram {
  kr_core::id::SeatId peer;
  InputDatagram datagram;
  std::chrono::steady_clock::time_point received_at;
};
struct Clipboard {
  kr_core::id::SeatId peer;
  std::uint64_t stamp = 0;
  std::string text;
};
struct ImageStarted {
  kr_core::id::SeatId peer;
  std::uint64_t id = 0;
};
struct Image {
  kr_core::id::SeatId peer;
  ClipboardImage image;
};
struct Audio {
  kr_core::id::SeatId peer;
  kr_core::msg::AudioFrame frame;
};
struct Paired {
  std::string name;
  PeerAddress addr;
  kr_core::id::SeatId peer;
  std::uint32_t check = 0;
  kr_core::Platform platform = kr_core::Platform::Other;
};
struct PairFailed {
  LinkNotice notice;
};
struct PairWindowClosed {};
struct Notice {
  LinkNotice notice;
};

}  // namespace event

// The kinds in their fixed order: Up, Down, Message, KeyRecord, Datagram, ClipboardItem,
// ImageStarted, Image, Audio, Paired, PairFailed, PairWindowClosed, Notice.
using LinkEvent =
    std::variant<event::Up, event::Down, event::Message, event::Key, event::Datagram,
                 event::Clipboard, event::ImageStarted, event::Image, event::Audio, event::Paired,
                 event::PairFailed, event::PairWindowClosed, event::Notice>;

// The queue itself is in kr_rt/queue.hpp, which senders and receivers include.
using LinkEventSender = kr_rt::Sender<LinkEvent>;
using LinkEventReceiver = kr_rt::Receiver<LinkEvent>;

}  // namespace kr_link
