#include "kr_link/quic/session/session_streams.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "kr_link/quic/session/datagram_task.hpp"
#include "kr_link/quic/session/image_stream.hpp"
#include "kr_link/quic/session/receive_tasks.hpp"
#include "kr_link/quic/session/send_tasks.hpp"
#include "kr_link/quic/session/stream_accept.hpp"

namespace kr_link::quic::session {

kr_rt::OnceReceiver<RecvStream> start_streams(const asio::any_io_executor& ex, Connection conn,
                                              kr_core::msg::ControlMessage hello,
                                              OutReceivers queues, std::shared_ptr<EventGate> gate,
                                              std::shared_ptr<StartSignal> start,
                                              kr_core::id::SeatId peer, std::uint64_t serial) {
  asio::co_spawn(ex, write_control(conn, std::move(queues.control), std::move(hello)),
                 asio::detached);
  asio::co_spawn(ex, write_keys(conn, std::move(queues.keys)), asio::detached);
  asio::co_spawn(ex, write_clipboard(conn, std::move(queues.clipboard)), asio::detached);
  asio::co_spawn(ex, write_image(conn, std::move(queues.image)), asio::detached);
  asio::co_spawn(ex, write_audio(conn, std::move(queues.audio)), asio::detached);

  StreamSlots slots;
  std::array<std::optional<kr_rt::OnceReceiver<RecvStream>>, kStreamClassCount> takers;
  for (std::size_t i = 0; i < kStreamClassCount; ++i) {
    auto [tx, rx] = kr_rt::make_oneshot<RecvStream>();
    slots[i].emplace(std::move(tx));
    takers[i].emplace(std::move(rx));
  }
  asio::co_spawn(ex, accept_streams(conn, std::move(slots)), asio::detached);

  auto args = [&](StreamClass c) {
    return ReceiveArgs{gate, start, peer, serial, std::move(*takers[index_of(c)])};
  };
  asio::co_spawn(ex, receive_keys(args(StreamClass::Keys)), asio::detached);
  asio::co_spawn(ex, receive_clipboard(args(StreamClass::Clipboard)), asio::detached);
  asio::co_spawn(ex, receive_image(args(StreamClass::Image)), asio::detached);
  asio::co_spawn(ex, receive_audio(args(StreamClass::Audio)), asio::detached);
  asio::co_spawn(ex, receive_datagrams(gate, start, peer, serial, conn), asio::detached);

  return std::move(*takers[index_of(StreamClass::Control)]);
}

}  // namespace kr_link::quic::session
