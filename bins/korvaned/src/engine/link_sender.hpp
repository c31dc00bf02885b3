#pragma once
// The link's sending side: what the engine's parts send another computer. The parts that dial,
// forget or pair computers take the whole link instead.

#include "kr_core/id.hpp"
#include "kr_core/msg/control_message.hpp"
#include "kr_core/result.hpp"
#include "kr_link/link_error.hpp"
#include "kr_link/link_items.hpp"

namespace kr_link {
class Link;
}

namespace korvaned::engine {

class LinkSender {
 public:
  using Status = kr_core::Status<kr_link::LinkError>;

  virtual ~LinkSender() = default;

  virtual Status send(const kr_core::id::SeatId& to, kr_core::msg::ControlMessage message) = 0;
  virtual Status send_key(const kr_core::id::SeatId& to, const kr_link::KeyRecord& record) = 0;
  virtual Status send_datagram(const kr_core::id::SeatId& to,
                               const kr_link::InputDatagram& datagram) = 0;
  virtual Status send_clipboard(const kr_core::id::SeatId& to, kr_link::ClipboardItem item) = 0;
  virtual Status send_image(const kr_core::id::SeatId& to, kr_link::ClipboardImage image) = 0;
};

// The sending side of a link.
class LinkSending final : public LinkSender {
 public:
  explicit LinkSending(kr_link::Link& link) : link_(link) {}

  Status send(const kr_core::id::SeatId& to, kr_core::msg::ControlMessage message) override;
  Status send_key(const kr_core::id::SeatId& to, const kr_link::KeyRecord& record) override;
  Status send_datagram(const kr_core::id::SeatId& to,
                       const kr_link::InputDatagram& datagram) override;
  Status send_clipboard(const kr_core::id::SeatId& to, kr_link::ClipboardItem item) override;
  Status send_image(const kr_core::id::SeatId& to, kr_link::ClipboardImage image) override;

 private:
  kr_link::Link& link_;
};

}  // namespace korvaned::engine
