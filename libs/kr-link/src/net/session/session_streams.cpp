#include "kr_link/net/session/session_streams.hpp"

#include "kr_link/net/session/datagram_task.hpp"
#include "net/session/image_stream.hpp"
#include "net/session/receive_tasks.hpp"
#include "net/session/send_tasks.hpp"
#include "net/session/stream_accept.hpp"

namespace kr_link::net::session {

kr_rt::OnceReceiver<RecvStream> start_streams(TaskScope& tasks, Connection conn,
                                              kr_core::msg::ControlMessage hello,
                                              OutReceivers queues, std::shared_ptr<EventGate> gate,
                                              std::shared_ptr<StartSignal> start,
                                              kr_core::id::SeatId peer, std::uint64_t serial) {
  tasks.spawn("write control", write_control(conn, std::move(queues.control), std::move(hello)));
  tasks.spawn("write keys", write_keys(conn, std::move(queues.keys)));
  tasks.spawn("write clipboard", write_clipboard(conn, std::move(queues.clipboard)));
  tasks.spawn("write image", write_image(conn, std::move(queues.image)));
  tasks.spawn("write audio", write_audio(conn, std::move(queues.audio)));

  StreamSlots slots;
  std::array<std::optional<kr_rt::OnceReceiver<RecvStream>>, kStreamClassCount> takers;
  for (std::size_t i = 0; i < kStreamClassCount; ++i) {
    auto [tx, rx] = kr_rt::make_oneshot<RecvStream>();
    slots[i].emplace(std::move(tx));
    takers[i].emplace(std::move(rx));
  }
  tasks.spawn("accept streams", accept_streams(conn, std::move(slots)));

  auto args = [&](StreamClass c) {
    return ReceiveArgs{gate, start, peer, serial, std::move(*takers[index_of(c)])};
  };
  tasks.spawn("receive keys", receive_keys(args(StreamClass::Keys)));
  tasks.spawn("receive clipboard", receive_clipboard(args(StreamClass::Clipboard)));
  tasks.spawn("receive image", receive_image(args(StreamClass::Image)));
  tasks.spawn("receive audio", receive_audio(args(StreamClass::Audio)));
  tasks.spawn("receive datagrams", receive_datagrams(gate, start, peer, serial, conn));

  return std::move(*takers[index_of(StreamClass::Control)]);
}

}  // namespace kr_link::net::session
