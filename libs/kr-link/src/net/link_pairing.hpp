#pragma once
// Pairing on the running link: the host both pairing sides report through, the listening side
// of an accepted pairing connection, and the start of a joining attempt.

#include <asio/awaitable.hpp>

#include <memory>

#include "kr_link/net/link_context.hpp"
#include "kr_link/net/pairing/join_task.hpp"

namespace kr_link::net {

class LinkPairingHost final : public pairing::JoinHost {
 public:
  explicit LinkPairingHost(std::shared_ptr<LinkContext> shared) : shared_(std::move(shared)) {}

  void emit(const pairing::PairingEvent& event, const asio::ip::udp::endpoint& remote) override;
  void announce() override;
  void ensure_redial(const kr_core::id::SeatId& peer, std::uint64_t delay_ms, bool wake) override;
  void log(pairing::LogLevel level, const std::string& text) override;

  bool mdns_on() const override { return shared_->discovery.mdns_on(); }
  const discovery::FoundServices& found_services() const override { return found_; }
  asio::awaitable<kr_core::Result<Connection, pairing::PairDialFailure>> dial_pair(
      std::vector<asio::ip::udp::endpoint> addresses) override;
  kr_core::id::SeatId seat_key() const override { return shared_->own.key; }
  const kr_core::id::SeatName& seat_name() const override { return shared_->own.name; }
  kr_core::Platform platform() const override { return shared_->own.platform; }
  bool shutting_down() const override { return shared_->shutting_down(); }
  std::atomic<bool>& joining() override { return joining_; }
  BlockingCalls& blocking() override { return *shared_->blocking; }

  discovery::FoundServices& found() { return found_; }

  // The listening side of one accepted pairing connection from `joiner`.
  asio::awaitable<void> listen(Connection conn, kr_core::id::SeatId joiner);

 private:
  std::shared_ptr<LinkContext> shared_;
  discovery::FoundServices found_;
  std::atomic<bool> joining_{false};
};

}  // namespace kr_link::net
