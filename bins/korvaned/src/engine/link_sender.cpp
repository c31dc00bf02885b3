#include "engine/link_sender.hpp"

#include <utility>

#include "kr_link/link.hpp"

namespace korvaned::engine {

LinkSender::Status LinkSending::send(const kr_core::id::SeatId& to,
                                     kr_core::msg::ControlMessage message) {
  return link_.send(to, std::move(message));
}

LinkSender::Status LinkSending::send_key(const kr_core::id::SeatId& to,
                                         const kr_link::KeyRecord& record) {
  return link_.send_key(to, record);
}

LinkSender::Status LinkSending::send_datagram(const kr_core::id::SeatId& to,
                                              const kr_link::InputDatagram& datagram) {
  return link_.send_datagram(to, datagram);
}

LinkSender::Status LinkSending::send_clipboard(const kr_core::id::SeatId& to,
                                               kr_link::ClipboardItem item) {
  return link_.send_clipboard(to, std::move(item));
}

LinkSender::Status LinkSending::send_image(const kr_core::id::SeatId& to,
                                           kr_link::ClipboardImage image) {
  return link_.send_image(to, std::move(image));
}

}  // namespace korvaned::engine
