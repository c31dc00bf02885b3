#include "kr_link/net/quic_link.hpp"

#include "kr_link/net/route/listen_addr.hpp"

#include "kr_link/net/session/datagram_task.hpp"
#include "kr_rt/log.hpp"
#include "net/link_pairing.hpp"
#include "net/pairing/window_keeper.hpp"

namespace kr_link::net {
namespace {

using kr_core::id::SeatId;

// The pairing window's keeper over the link's context.
class LinkWindowKeeper final : public pairing::WindowKeeper {
 public:
  explicit LinkWindowKeeper(std::shared_ptr<LinkContext> s) : s_(std::move(s)) {}
  pair::PairWindow& pair_window() override { return s_->pair_window(); }
  bool shutting_down() const override { return s_->shutting_down(); }
  const kr_core::id::SeatName& seat_name() const override { return s_->own.name; }
  void announce() override { s_->discovery.announce(); }
  void emit_window_closed() override { s_->table.emit(event::PairWindowClosed{}); }
  void log_info(std::string_view text) override { kr_rt::log::info("kr_link::quic", text); }

 private:
  std::shared_ptr<LinkContext> s_;
};

enum class Taken { Accepted, Full, Closed };

template <class T>
Taken offer(kr_rt::Sender<T>& q, T item) {
  auto r = q.try_send(std::move(item));
  if (r.ok()) return Taken::Accepted;
  return r.error().kind == kr_rt::SendFailure::full ? Taken::Full : Taken::Closed;
}

}  // namespace

QuicLink::QuicLink(std::shared_ptr<LinkContext> shared, std::shared_ptr<LinkPairingHost> pairing,
                   kr_rt::Receiver<FileConnection> files)
    : shared_(std::move(shared)),
      keeper_(std::make_shared<LinkWindowKeeper>(shared_)),
      pairing_(std::move(pairing)),
      files_(std::move(files)) {}

QuicLink::~QuicLink() {
  shared_->shut_down();
}

SeatId QuicLink::seat_key() const {
  return shared_->own.key;
}

std::optional<asio::ip::udp::endpoint> QuicLink::listen_addr() const {
  // A specific binding as it is; otherwise this computer's best address with the bound port.
  return route::listen_addr(shared_->endpoint->local_endpoint(), shared_->net.get());
}

std::vector<SeatId> QuicLink::connected() const {
  return shared_->table.connected();
}

LinkStatus QuicLink::not_connected_or_not_paired(const SeatId& to) const {
  if (shared_->roster->find(to)) return kr_core::Err{LinkError::not_connected(to)};
  return kr_core::Err{LinkError::not_paired(to)};
}

template <class T, class Pick>
LinkStatus QuicLink::queue(const SeatId& to, T item, Pick pick) {
  if (shared_->shutting_down()) return kr_core::Err{LinkError::shutting_down()};
  auto taken = shared_->table.with_entry(
      to, [&](ConnectionEntry& e) { return offer(pick(e.out), std::move(item)); });
  if (!taken) return not_connected_or_not_paired(to);
  switch (*taken) {
    case Taken::Accepted:
      return kr_core::kOk;
    case Taken::Full:
      return kr_core::Err{LinkError::not_keeping_up(to)};
    case Taken::Closed:
      break;
  }
  return kr_core::Err{LinkError::not_connected(to)};
}

LinkStatus QuicLink::send(const SeatId& to, kr_core::msg::ControlMessage m) {
  return queue(
      to, std::move(m), [](OutSenders & o) -> auto& { return o.control; });
}

LinkStatus QuicLink::send_key(const SeatId& to, const KeyRecord& r) {
  return queue(
      to, r, [](OutSenders & o) -> auto& { return o.keys; });
}

LinkStatus QuicLink::send_clipboard(const SeatId& to, ClipboardItem item) {
  return queue(
      to, std::move(item), [](OutSenders & o) -> auto& { return o.clipboard; });
}

LinkStatus QuicLink::send_image(const SeatId& to, ClipboardImage image) {
  return queue(
      to, std::move(image), [](OutSenders & o) -> auto& { return o.image; });
}

LinkStatus QuicLink::send_audio(const SeatId& to, kr_core::msg::AudioFrame f) {
  QueuedAudio item{std::move(f), std::chrono::steady_clock::now()};
  return queue(
      to, std::move(item), [](OutSenders & o) -> auto& { return o.audio; });
}

LinkStatus QuicLink::send_datagram(const SeatId& to, const InputDatagram& d) {
  if (shared_->shutting_down()) return kr_core::Err{LinkError::shutting_down()};
  auto conn = shared_->table.with_entry(to, [](ConnectionEntry& e) { return e.connection; });
  if (!conn) return not_connected_or_not_paired(to);
  auto sent = session::send_input_datagram(*conn, to, d);
  if (!sent) return kr_core::Err{LinkError::message(sent.error())};
  return kr_core::kOk;
}

LinkStatus QuicLink::dial(const SeatId& seat) {
  if (shared_->shutting_down()) return kr_core::Err{LinkError::shutting_down()};
  if (shared_->table.has_connection(seat)) return kr_core::kOk;
  if (!shared_->roster->find(seat)) return kr_core::Err{LinkError::not_paired(seat)};
  shared_->ensure_redial(seat, true);
  return kr_core::kOk;
}

void QuicLink::keep_dialing(const SeatId& seat) {
  shared_->ensure_redial(seat, false);
}

void QuicLink::forget(const SeatId& seat) {
  shared_->forget(seat);
}

kr_core::Result<PairingWindow, LinkError> QuicLink::open_pairing_window() {
  auto opened = pairing::open_pairing_window(keeper_, *shared_->tasks());
  if (!opened) return kr_core::Err{LinkError::shutting_down()};
  return *opened;
}

LinkStatus QuicLink::join_pairing(pair::PairCode code, std::optional<std::string> typed) {
  auto r = pairing::join_pairing(pairing_, *shared_->tasks(), code, typed);
  if (r) return kr_core::kOk;
  switch (r.error().kind) {
    case pairing::JoinRefusal::Kind::ShuttingDown:
      return kr_core::Err{LinkError::shutting_down()};
    case pairing::JoinRefusal::Kind::NotAnAddress:
      return kr_core::Err{LinkError::not_an_address(r.error().text)};
    case pairing::JoinRefusal::Kind::PairingUnderWay:
      break;
  }
  return kr_core::Err{LinkError::pairing_under_way()};
}

void QuicLink::close_pairing_window() {
  pairing::close_pairing_window(*keeper_);
}

void QuicLink::sleep() {
  shared_->sleep();
}

void QuicLink::wake() {
  shared_->wake();
}

void QuicLink::shutdown() {
  shared_->shut_down();
}

asio::awaitable<void> QuicLink::async_shutdown() {
  shared_->shut_down();
  co_await shared_->tasks()->join();
}

std::size_t QuicLink::task_count() const {
  return shared_->tasks()->size();
}

asio::awaitable<kr_core::Result<quic::Connection, LinkError>> QuicLink::dial_files(SeatId seat) {
  return net::dial_files(shared_, std::move(seat));
}

std::optional<kr_rt::Receiver<FileConnection>> QuicLink::take_file_connections() {
  std::lock_guard l(files_mu_);
  auto out = std::move(files_);
  files_.reset();
  return out;
}

}  // namespace kr_link::net
