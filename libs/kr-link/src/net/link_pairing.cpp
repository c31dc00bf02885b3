#include "net/link_pairing.hpp"

#include "kr_link/net/pairing/pairing_run.hpp"
#include "kr_rt/log.hpp"
#include "net/pairing/labels.hpp"

namespace kr_link::net {

void LinkPairingHost::emit(const pairing::PairingEvent& e, const asio::ip::udp::endpoint& remote) {
  if (auto* paired = std::get_if<pairing::PairedEvent>(&e)) {
    const auto& p = paired->peer;
    shared_->table.emit(event::Paired{p.name.str(), remote, p.peer, p.check.value, p.platform});
  } else if (auto* failed = std::get_if<pairing::PairFailedEvent>(&e)) {
    shared_->table.emit(event::PairFailed{failed->notice});
  } else {
    shared_->table.emit(event::PairWindowClosed{});
  }
}

void LinkPairingHost::announce() {
  shared_->discovery.announce();
}

void LinkPairingHost::ensure_redial(const kr_core::id::SeatId& peer, std::uint64_t delay_ms,
                                    bool wake) {
  shared_->ensure_redial(
      peer, wake,
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::milliseconds(delay_ms)));
}

void LinkPairingHost::log(pairing::LogLevel level, const std::string& text) {
  constexpr std::string_view kTarget = "kr_link::quic::pairing";
  if (level == pairing::LogLevel::Info) {
    kr_rt::log::info(kTarget, text);
  } else {
    kr_rt::log::debug(kTarget, text);
  }
}

asio::awaitable<kr_core::Result<Connection, pairing::PairDialFailure>> LinkPairingHost::dial_pair(
    std::vector<asio::ip::udp::endpoint> addresses) {
  using Failure = pairing::PairDialFailure;
  auto r = co_await dial_once(shared_->dial_request(DialTarget::pair(), std::move(addresses)));
  if (r) co_return *r;
  const auto& e = r.error();
  switch (e.kind) {
    case DialError::Kind::NothingAnswered:
      co_return kr_core::Err{Failure{Failure::Kind::NothingAnswered, {}, {}}};
    case DialError::Kind::NoPairingWindow:
      co_return kr_core::Err{Failure{Failure::Kind::NoWindow, {}, {}}};
    case DialError::Kind::Notice:
      co_return kr_core::Err{
          Failure{Failure::Kind::Notice, {}, {e.notice.sentence, e.notice.code, e.notice.words}}};
    default:
      co_return kr_core::Err{Failure{Failure::Kind::Other, e.message(), {}}};
  }
}

asio::awaitable<void> LinkPairingHost::listen(Connection conn, kr_core::id::SeatId joiner) {
  pairing::ListenExchange::Setup setup{&shared_->pair_window(), shared_->own.key, shared_->own.name,
                                       shared_->own.platform,   joiner,           std::nullopt};
  pair::PairWindow::Secret exported{};
  if (conn.export_keying_material(pairing::kExporterLabel, exported)) setup.exported = exported;
  (void)co_await pairing::listen(conn, std::move(setup), *this);
}

}  // namespace kr_link::net
