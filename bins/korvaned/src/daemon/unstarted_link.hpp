#pragma once
// The link the engine gets when the real one could not start: every operation that would reach
// another computer answers with the start error, and its event queue is closed from the start.

#include <asio/ip/udp.hpp>

#include "kr_link/link.hpp"
#include "kr_link/link_event.hpp"

namespace korvaned::daemon {

class UnstartedLink final : public kr_link::Link {
 public:
  UnstartedLink(kr_link::LinkError error, const kr_core::id::SeatId& seat_key)
      : error_(std::move(error)), seat_key_(seat_key) {}

  kr_core::id::SeatId seat_key() const override { return seat_key_; }
  std::optional<asio::ip::udp::endpoint> listen_addr() const override { return std::nullopt; }
  std::vector<kr_core::id::SeatId> connected() const override { return {}; }
  kr_link::LinkStatus send(const kr_core::id::SeatId&, kr_core::msg::ControlMessage) override {
    return refused();
  }
  kr_link::LinkStatus send_key(const kr_core::id::SeatId&, const kr_link::KeyRecord&) override {
    return refused();
  }
  kr_link::LinkStatus send_datagram(const kr_core::id::SeatId&,
                                    const kr_link::InputDatagram&) override {
    return refused();
  }
  kr_link::LinkStatus send_clipboard(const kr_core::id::SeatId&, kr_link::ClipboardItem) override {
    return refused();
  }
  kr_link::LinkStatus send_image(const kr_core::id::SeatId&, kr_link::ClipboardImage) override {
    return refused();
  }
  kr_link::LinkStatus send_audio(const kr_core::id::SeatId&, kr_core::msg::AudioFrame) override {
    return refused();
  }
  kr_link::LinkStatus dial(const kr_core::id::SeatId&) override { return refused(); }
  void keep_dialing(const kr_core::id::SeatId&) override {}
  void forget(const kr_core::id::SeatId&) override {}
  kr_core::Result<kr_link::PairingWindow, kr_link::LinkError> open_pairing_window() override {
    return kr_core::Err{error_};
  }
  kr_link::LinkStatus join_pairing(kr_link::pair::PairCode, std::optional<std::string>) override {
    return refused();
  }
  void close_pairing_window() override {}
  void sleep() override {}
  void wake() override {}
  void shutdown() override {}

 private:
  kr_link::LinkStatus refused() const { return kr_core::Err{error_}; }
  kr_link::LinkError error_;
  kr_core::id::SeatId seat_key_;
};

// An event queue whose only sender is already gone.
kr_link::LinkEventReceiver closed_link_events();

}  // namespace korvaned::daemon
