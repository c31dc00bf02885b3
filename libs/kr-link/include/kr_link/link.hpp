#pragma once
// The engine's only handle on the other computers. No operation waits on the network: each one
// queues what it is given (or refuses it) and returns at once. What comes back arrives as
// LinkEvents on the queue that link start returns beside the handle.
//
// The order of the operations is part of the interface.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kr_core/id.hpp"
#include "kr_core/msg/control_message.hpp"
#include "kr_core/result.hpp"
#include "kr_link/link_error.hpp"
#include "kr_link/link_items.hpp"
#include "kr_link/pair/pair_code.hpp"
#include "kr_link/pairing_window.hpp"
#include "kr_link/peer_address.hpp"

namespace kr_link {

using LinkStatus = kr_core::Status<LinkError>;

class Link {
 public:
  virtual ~Link() = default;

  virtual kr_core::id::SeatId seat_key() const = 0;                // 0
  virtual std::optional<UdpEndpoint> listen_addr() const = 0;      // 1
  virtual std::vector<kr_core::id::SeatId> connected() const = 0;  // 2
  virtual LinkStatus send(const kr_core::id::SeatId& to, kr_core::msg::ControlMessage m) = 0;
  virtual LinkStatus send_key(const kr_core::id::SeatId& to, const KeyRecord& r) = 0;
  virtual LinkStatus send_datagram(const kr_core::id::SeatId& to, const InputDatagram& d) = 0;
  virtual LinkStatus send_clipboard(const kr_core::id::SeatId& to, ClipboardItem item) = 0;
  virtual LinkStatus send_image(const kr_core::id::SeatId& to, ClipboardImage image) = 0;
  virtual LinkStatus send_audio(const kr_core::id::SeatId& to, kr_core::msg::AudioFrame f) = 0;
  virtual LinkStatus dial(const kr_core::id::SeatId& seat) = 0;    // 9
  virtual void keep_dialing(const kr_core::id::SeatId& seat) = 0;  // 10
  virtual void forget(const kr_core::id::SeatId& seat) = 0;        // 11
  virtual kr_core::Result<PairingWindow, LinkError> open_pairing_window() = 0;
  // The outcome arrives later as a LinkEvent.
  virtual LinkStatus join_pairing(pair::PairCode code, std::optional<std::string> typed) = 0;
  virtual void close_pairing_window() = 0;  // 14
  virtual void sleep() = 0;                 // 15
  virtual void wake() = 0;                  // 16
  virtual void shutdown() = 0;              // 17
};

using LinkHandle = std::shared_ptr<Link>;

}  // namespace kr_link
