#pragma once

#include <asio/ip/udp.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kr_link/link.hpp"
#include "kr_test/test_seats.hpp"

namespace korvaned::engine::testing {

namespace msg = kr_core::msg;
using kr_core::id::SeatId;

// A link that records what the engine sends and asks of it.
class RecordingLink : public kr_link::Link {
 public:
  struct Sent {
    SeatId to;
    msg::ControlMessage message;
  };
  std::vector<Sent> sent;
  std::vector<std::pair<SeatId, kr_link::InputDatagram>> datagrams;
  int sleeps = 0;
  int wakes = 0;
  int shutdowns = 0;

  template <class T>
  std::vector<T> sent_of() const {
    return messages_of<T>(sent);
  }

  SeatId seat_key() const override { return seat(9); }
  std::optional<asio::ip::udp::endpoint> listen_addr() const override { return std::nullopt; }
  std::vector<SeatId> connected() const override { return {}; }
  // While set, control messages are refused with this error.
  std::optional<kr_link::LinkError> refuse_sends;
  kr_link::LinkStatus send(const SeatId& to, msg::ControlMessage m) override {
    if (refuse_sends) return kr_core::Err{*refuse_sends};
    sent.push_back({to, std::move(m)});
    return kr_core::kOk;
  }
  std::vector<std::pair<SeatId, kr_link::KeyRecord>> keys;
  // While set, keys are refused with this error.
  std::optional<kr_link::LinkError> refuse_keys;
  kr_link::LinkStatus send_key(const SeatId& to, const kr_link::KeyRecord& r) override {
    if (refuse_keys) return kr_core::Err{*refuse_keys};
    keys.emplace_back(to, r);
    return kr_core::kOk;
  }
  kr_link::LinkStatus send_datagram(const SeatId& to, const kr_link::InputDatagram& d) override {
    datagrams.emplace_back(to, d);
    return kr_core::kOk;
  }
  std::vector<std::pair<SeatId, kr_link::ClipboardItem>> clips;
  std::vector<std::pair<SeatId, kr_link::ClipboardImage>> images;
  kr_link::LinkStatus send_clipboard(const SeatId& to, kr_link::ClipboardItem item) override {
    clips.emplace_back(to, std::move(item));
    return kr_core::kOk;
  }
  kr_link::LinkStatus send_image(const SeatId& to, kr_link::ClipboardImage image) override {
    images.emplace_back(to, std::move(image));
    return kr_core::kOk;
  }
  std::vector<std::pair<SeatId, msg::AudioFrame>> audio;
  // While set, audio frames are refused with this error.
  std::optional<kr_link::LinkError> refuse_audio;
  kr_link::LinkStatus send_audio(const SeatId& to, msg::AudioFrame f) override {
    if (refuse_audio) return kr_core::Err{*refuse_audio};
    audio.emplace_back(to, std::move(f));
    return kr_core::kOk;
  }
  kr_link::LinkStatus dial(const SeatId&) override { return kr_core::kOk; }
  void keep_dialing(const SeatId&) override {}
  void forget(const SeatId&) override {}
  kr_core::Result<kr_link::PairingWindow, kr_link::LinkError> open_pairing_window() override {
    return kr_core::Err{kr_link::LinkError::of(kr_link::LinkError::Kind::NoPairingWindow)};
  }
  kr_link::LinkStatus join_pairing(kr_link::pair::PairCode, std::optional<std::string>) override {
    return kr_core::kOk;
  }
  void close_pairing_window() override {}
  void sleep() override { ++sleeps; }
  void wake() override { ++wakes; }
  void shutdown() override { ++shutdowns; }
};

// A link that also records what pairing and the paired computers ask of it.
class PairingLink final : public RecordingLink {
 public:
  std::optional<kr_link::LinkError> open_error;
  std::optional<kr_link::LinkError> join_error;
  std::vector<std::pair<std::uint32_t, std::optional<std::string>>> joins;
  std::vector<SeatId> forgotten, kept_dialing, dialled;
  int closes = 0;

  kr_core::Result<kr_link::PairingWindow, kr_link::LinkError> open_pairing_window() override {
    if (open_error) return kr_core::Err{*open_error};
    return kr_link::PairingWindow{"lap", std::chrono::seconds(600), {123456}};
  }
  kr_link::LinkStatus join_pairing(kr_link::pair::PairCode code,
                                   std::optional<std::string> typed) override {
    if (join_error) return kr_core::Err{*join_error};
    joins.emplace_back(code.value, std::move(typed));
    return kr_core::kOk;
  }
  void close_pairing_window() override { ++closes; }
  void forget(const SeatId& s) override { forgotten.push_back(s); }
  void keep_dialing(const SeatId& s) override { kept_dialing.push_back(s); }
  kr_link::LinkStatus dial(const SeatId& s) override {
    dialled.push_back(s);
    return kr_core::kOk;
  }
};

}  // namespace korvaned::engine::testing
