#pragma once

// The records that answers carry, other than the status report's own views.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kr_api/describe.hpp"
#include "kr_api/request_records.hpp"
#include "kr_api/said.hpp"
#include "kr_api/words.hpp"
#include "kr_core/layout/screens.hpp"
#include "kr_core/platform.hpp"

namespace kr_api {

// A file transfer's state, by value in order.
enum class TransferState : std::uint8_t {
  waiting,
  asking,
  held,
  moving,
  paused,
  done,
  failed,
  cancelled
};

struct PairCheck {
  std::string name;
  std::string fingerprint;
  kr_core::Platform platform = kr_core::Platform::Other;
  std::string check;
  std::uint64_t expires_in_s = 0;
  bool operator==(const PairCheck&) const = default;
};

struct PeerView {
  std::string name;
  std::optional<std::string> alias;
  std::string fingerprint;
  kr_core::Platform platform = kr_core::Platform::Other;
  bool online = false;
  std::optional<std::string> address;
  bool keyboard = false;
  bool pointer = false;
  bool monitor = false;
  bool clipboard = false;
  std::uint8_t volume = 100;  // full volume
  bool muted = false;
  std::optional<std::string> version;
  bool paused = false;
  std::optional<bool> laptop;
  bool operator==(const PeerView&) const = default;
};

struct BtDeviceView {
  std::string name;
  std::optional<std::string> address;
  bool connected = false;
  bool streams_here = false;
  bool headset = false;
  bool operator==(const BtDeviceView&) const = default;
};

struct BluetoothView {
  std::optional<std::string> headset;
  std::optional<std::string> headset_now;
  bool receiver = false;
  std::optional<std::string> receiver_note;
  std::vector<BtDeviceView> devices;
  std::optional<std::string> problem;
  bool operator==(const BluetoothView&) const = default;
};

struct TransferView {
  std::string id;
  std::string peer;
  bool outgoing = false;
  bool clipboard = false;
  std::string name;
  std::uint32_t more = 0;
  std::uint64_t files = 0;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::uint64_t rate = 0;
  TransferState state = TransferState::waiting;
  bool paused_here = false;
  bool paused_there = false;
  std::optional<std::string> detail;
  std::optional<std::string> placed;
  std::uint64_t ended_s = 0;
  bool operator==(const TransferView&) const = default;
};

struct Display {
  std::uint32_t id = 0;
  std::string name;
  kr_core::layout::Rect rect;
  std::uint16_t scale = 0;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> mm;  // width, height
  bool builtin = false;
  std::optional<std::string> panel;
  std::optional<kr_core::layout::Connector> connector;
  kr_core::layout::Model model;
  bool operator==(const Display&) const = default;
};

struct Screens {
  bool physical = false;
  std::vector<Display> displays;
  bool operator==(const Screens&) const = default;
};

struct LayoutSeat {
  std::string name;
  kr_core::Platform os = kr_core::Platform::Other;
  bool this_seat = false;
  bool online = false;
  std::optional<Placement> at;
  std::optional<Screens> screens;
  std::vector<std::uint32_t> hidden;
  std::optional<std::uint32_t> shared_by_hand;
  bool operator==(const LayoutSeat&) const = default;
};

struct UnpairedView {
  std::string name;
  std::optional<std::string> alias;
  std::string fingerprint;
  kr_core::Platform os = kr_core::Platform::Other;
  std::vector<std::string> via;
  std::optional<Placement> at;
  std::optional<std::array<std::uint32_t, 2>> size;
  bool operator==(const UnpairedView&) const = default;
};

struct LayoutView {
  bool paused = false;
  std::uint32_t push_px = 0;
  std::uint32_t corner_px = 0;
  std::optional<std::string> owner;
  std::vector<LayoutSeat> seats;
  std::vector<UnpairedView> unpaired;
  std::vector<Portal> portals;
  bool operator==(const LayoutView&) const = default;
};

}  // namespace kr_api

namespace kr_api::describe {

template <>
struct Words<TransferState> {
  static constexpr std::string_view name = "TransferState";
  static constexpr std::array<std::string_view, 8> words = {
      "waiting", "asking", "held", "moving", "paused", "done", "failed", "cancelled"};
};
template <>
struct Record<kr_core::layout::Rect> {
  static constexpr std::string_view name = "Rect";
  static constexpr auto fields =
      std::tuple{field("x", &kr_core::layout::Rect::x), field("y", &kr_core::layout::Rect::y),
                 field("w", &kr_core::layout::Rect::w), field("h", &kr_core::layout::Rect::h)};
};
template <>
struct Record<kr_core::layout::Model> {
  static constexpr std::string_view name = "Model";
  static constexpr auto fields =
      std::tuple{field("vendor", &kr_core::layout::Model::vendor, Presence::defaulted),
                 field("product", &kr_core::layout::Model::product, Presence::defaulted),
                 field("name", &kr_core::layout::Model::name, Presence::defaulted)};
};

template <>
struct Record<PairCheck> {
  static constexpr std::string_view name = "PairCheck";
  static constexpr auto fields =
      std::tuple{field("name", &PairCheck::name, Presence::required),
                 field("fingerprint", &PairCheck::fingerprint, Presence::required),
                 field("platform", &PairCheck::platform, Presence::required),
                 field("check", &PairCheck::check, Presence::required),
                 field("expires_in_s", &PairCheck::expires_in_s, Presence::required)};
};

template <>
struct Record<PeerView> {
  static constexpr std::string_view name = "PeerView";
  static constexpr auto fields =
      std::tuple{field("name", &PeerView::name, Presence::required),
                 field("alias", &PeerView::alias, Presence::defaulted),
                 field("fingerprint", &PeerView::fingerprint, Presence::required),
                 field("platform", &PeerView::platform, Presence::required),
                 field("online", &PeerView::online, Presence::required),
                 field("address", &PeerView::address, Presence::optional),
                 field("keyboard", &PeerView::keyboard, Presence::required),
                 field("pointer", &PeerView::pointer, Presence::required),
                 field("monitor", &PeerView::monitor, Presence::required),
                 field("clipboard", &PeerView::clipboard, Presence::defaulted),
                 field("volume", &PeerView::volume, Presence::defaulted),
                 field("muted", &PeerView::muted, Presence::defaulted),
                 field("version", &PeerView::version, Presence::defaulted),
                 field("paused", &PeerView::paused, Presence::defaulted),
                 field("laptop", &PeerView::laptop, Presence::defaulted)};
};

template <>
struct Record<BtDeviceView> {
  static constexpr std::string_view name = "BtDeviceView";
  static constexpr auto fields =
      std::tuple{field("name", &BtDeviceView::name, Presence::required),
                 field("address", &BtDeviceView::address, Presence::optional),
                 field("connected", &BtDeviceView::connected, Presence::required),
                 field("streams_here", &BtDeviceView::streams_here, Presence::required),
                 field("headset", &BtDeviceView::headset, Presence::required)};
};

template <>
struct Record<BluetoothView> {
  static constexpr std::string_view name = "BluetoothView";
  static constexpr auto fields =
      std::tuple{field("headset", &BluetoothView::headset, Presence::optional),
                 field("headset_now", &BluetoothView::headset_now, Presence::optional),
                 field("receiver", &BluetoothView::receiver, Presence::required),
                 field("receiver_note", &BluetoothView::receiver_note, Presence::optional),
                 field("devices", &BluetoothView::devices, Presence::required),
                 field("problem", &BluetoothView::problem, Presence::optional)};
};

template <>
struct Record<TransferView> {
  static constexpr std::string_view name = "TransferView";
  static constexpr auto fields =
      std::tuple{field("id", &TransferView::id, Presence::required),
                 field("peer", &TransferView::peer, Presence::required),
                 field("outgoing", &TransferView::outgoing, Presence::required),
                 field("clipboard", &TransferView::clipboard, Presence::required),
                 field("name", &TransferView::name, Presence::required),
                 field("more", &TransferView::more, Presence::required),
                 field("files", &TransferView::files, Presence::required),
                 field("total", &TransferView::total, Presence::required),
                 field("done", &TransferView::done, Presence::required),
                 field("rate", &TransferView::rate, Presence::required),
                 field("state", &TransferView::state, Presence::required),
                 field("paused_here", &TransferView::paused_here, Presence::required),
                 field("paused_there", &TransferView::paused_there, Presence::required),
                 field("detail", &TransferView::detail, Presence::optional),
                 field("placed", &TransferView::placed, Presence::optional),
                 field("ended_s", &TransferView::ended_s, Presence::required)};
};

template <>
struct Record<Display> {
  static constexpr std::string_view name = "Display";
  static constexpr auto fields =
      std::tuple{field("id", &Display::id, Presence::required),
                 field("name", &Display::name, Presence::required),
                 field("rect", &Display::rect, Presence::required),
                 field("scale", &Display::scale, Presence::required),
                 field("mm", &Display::mm, Presence::optional),
                 field("builtin", &Display::builtin, Presence::required),
                 field("panel", &Display::panel, Presence::optional),
                 field("connector", &Display::connector, Presence::defaulted),
                 field("model", &Display::model, Presence::defaulted)};
};

template <>
struct Record<Screens> {
  static constexpr std::string_view name = "Screens";
  static constexpr auto fields =
      std::tuple{field("physical", &Screens::physical, Presence::required),
                 field("displays", &Screens::displays, Presence::required)};
};

template <>
struct Record<LayoutSeat> {
  static constexpr std::string_view name = "LayoutSeat";
  static constexpr auto fields =
      std::tuple{field("name", &LayoutSeat::name, Presence::required),
                 field("os", &LayoutSeat::os, Presence::required),
                 field("this", &LayoutSeat::this_seat, Presence::required),
                 field("online", &LayoutSeat::online, Presence::required),
                 field("at", &LayoutSeat::at, Presence::optional),
                 field("screens", &LayoutSeat::screens, Presence::optional),
                 field("hidden", &LayoutSeat::hidden, Presence::required),
                 field("shared_by_hand", &LayoutSeat::shared_by_hand, Presence::defaulted)};
};

template <>
struct Record<UnpairedView> {
  static constexpr std::string_view name = "UnpairedView";
  static constexpr auto fields =
      std::tuple{field("name", &UnpairedView::name, Presence::required),
                 field("alias", &UnpairedView::alias, Presence::defaulted),
                 field("fingerprint", &UnpairedView::fingerprint, Presence::required),
                 field("os", &UnpairedView::os, Presence::required),
                 field("via", &UnpairedView::via, Presence::required),
                 field("at", &UnpairedView::at, Presence::defaulted),
                 field("size", &UnpairedView::size, Presence::defaulted)};
};

template <>
struct Record<LayoutView> {
  static constexpr std::string_view name = "LayoutView";
  static constexpr auto fields =
      std::tuple{field("paused", &LayoutView::paused, Presence::required),
                 field("push_px", &LayoutView::push_px, Presence::required),
                 field("corner_px", &LayoutView::corner_px, Presence::required),
                 field("owner", &LayoutView::owner, Presence::optional),
                 field("seats", &LayoutView::seats, Presence::required),
                 field("unpaired", &LayoutView::unpaired, Presence::defaulted),
                 field("portals", &LayoutView::portals, Presence::defaulted)};
};

}  // namespace kr_api::describe
