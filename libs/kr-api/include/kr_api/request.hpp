#pragma once

// The body of every request line: one of 40 requests, tagged by "op", in a fixed order that
// tables per op (reply deadlines) follow.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kr_api/describe.hpp"
#include "kr_api/request_records.hpp"
#include "kr_api/words.hpp"

namespace kr_api {

struct Request {
  struct Status {
    bool operator==(const Status&) const = default;
  };
  struct PairOpen {
    bool operator==(const PairOpen&) const = default;
  };
  struct PairJoin {
    std::string code;
    std::optional<std::string> to;
    bool operator==(const PairJoin&) const = default;
  };
  struct PairCancel {
    bool operator==(const PairCancel&) const = default;
  };
  struct PairConfirm {
    std::string check;
    bool operator==(const PairConfirm&) const = default;
  };
  struct PairReject {
    std::string check;
    bool operator==(const PairReject&) const = default;
  };
  struct Peers {
    bool operator==(const Peers&) const = default;
  };
  struct PeerForget {
    std::string name;
    bool operator==(const PeerForget&) const = default;
  };
  struct PeerAddress {
    std::string name;
    std::string address;
    bool operator==(const PeerAddress&) const = default;
  };
  struct Move {
    std::string to;
    std::optional<Travel> travel;
    bool operator==(const Move&) const = default;
  };
  struct Home {
    bool operator==(const Home&) const = default;
  };
  struct Panic {
    bool operator==(const Panic&) const = default;
  };
  struct Stop {
    bool operator==(const Stop&) const = default;
  };
  struct Clipboard {
    bool follow = false;
    bool operator==(const Clipboard&) const = default;
  };
  struct Listen {
    std::optional<std::string> seat;
    bool bluetooth = false;
    bool operator==(const Listen&) const = default;
  };
  struct Audio {
    bool follow = false;
    std::optional<std::string> seat;
    bool mic = false;
    bool operator==(const Audio&) const = default;
  };
  struct Bluetooth {
    bool operator==(const Bluetooth&) const = default;
  };
  struct BluetoothConnect {
    std::string device;
    bool operator==(const BluetoothConnect&) const = default;
  };
  struct BluetoothDisconnect {
    std::string device;
    bool operator==(const BluetoothDisconnect&) const = default;
  };
  struct SeatPause {
    std::string name;
    bool paused = false;
    bool operator==(const SeatPause&) const = default;
  };
  struct BluetoothReceiver {
    bool on = false;
    bool operator==(const BluetoothReceiver&) const = default;
  };
  struct FirewallCheck {
    bool operator==(const FirewallCheck&) const = default;
  };
  using Travel = kr_api::Travel;  // its members stand beside "op"
  struct SoundOnly {
    std::string from;
    bool operator==(const SoundOnly&) const = default;
  };
  struct SoundStop {
    bool operator==(const SoundStop&) const = default;
  };
  struct PeerVolume {
    std::string name;
    std::uint8_t volume = 0;
    bool muted = false;
    bool operator==(const PeerVolume&) const = default;
  };
  struct SoundFollows {
    kr_store::settings::SoundFollowMode mode = kr_store::settings::SoundFollowMode::route;
    bool operator==(const SoundFollows&) const = default;
  };
  struct Displays {
    bool operator==(const Displays&) const = default;
  };
  struct Layout {
    std::optional<LayoutSet> set;
    bool operator==(const Layout&) const = default;
  };
  struct LayoutMarkShared {
    std::string seat;
    std::optional<std::uint32_t> display;
    bool operator==(const LayoutMarkShared&) const = default;
  };
  struct EdgePause {
    bool paused = false;
    bool operator==(const EdgePause&) const = default;
  };
  struct FilesSend {
    std::string to;
    std::vector<std::string> paths;
    bool operator==(const FilesSend&) const = default;
  };
  struct Files {
    bool operator==(const Files&) const = default;
  };
  struct FilesPause {
    std::string id;
    bool operator==(const FilesPause&) const = default;
  };
  struct FilesResume {
    std::string id;
    bool operator==(const FilesResume&) const = default;
  };
  struct FilesCancel {
    std::string id;
    bool operator==(const FilesCancel&) const = default;
  };
  struct Game {
    bool on = false;
    bool operator==(const Game&) const = default;
  };
  struct Locate {
    bool on = false;
    bool operator==(const Locate&) const = default;
  };
  struct Alias {
    std::string seat;
    std::optional<std::string> alias;
    bool operator==(const Alias&) const = default;
  };
  struct Lock {
    std::optional<std::string> seat;
    bool operator==(const Lock&) const = default;
  };

  using Variant =
      std::variant<Status, PairOpen, PairJoin, PairCancel, PairConfirm, PairReject, Peers,
                   PeerForget, PeerAddress, Move, Home, Panic, Stop, Clipboard, Listen, Audio,
                   Bluetooth, BluetoothConnect, BluetoothDisconnect, SeatPause, BluetoothReceiver,
                   FirewallCheck, Travel, SoundOnly, SoundStop, PeerVolume, SoundFollows, Displays,
                   Layout, LayoutMarkShared, EdgePause, FilesSend, Files, FilesPause, FilesResume,
                   FilesCancel, Game, Locate, Alias, Lock>;

  Variant value;

  template <class T>
  Request(T v) : value(std::move(v)) {}
  Request() = default;

  // The request's position in the table of ops.
  std::size_t index() const { return value.index(); }
  // Its "op" word.
  std::string_view op() const;

  bool operator==(const Request&) const = default;
};

inline constexpr std::size_t kRequestCount = std::variant_size_v<Request::Variant>;

}  // namespace kr_api

namespace kr_api::describe {

template <>
struct Tagged<Request> {
  static constexpr std::string_view name = "Request";
  static constexpr std::string_view tag = "op";
  static constexpr std::array<std::string_view, kRequestCount> words = {"status",
                                                                        "pair-open",
                                                                        "pair-join",
                                                                        "pair-cancel",
                                                                        "pair-confirm",
                                                                        "pair-reject",
                                                                        "peers",
                                                                        "peer-forget",
                                                                        "peer-address",
                                                                        "move",
                                                                        "home",
                                                                        "panic",
                                                                        "stop",
                                                                        "clipboard",
                                                                        "listen",
                                                                        "audio",
                                                                        "bluetooth",
                                                                        "bluetooth-connect",
                                                                        "bluetooth-disconnect",
                                                                        "seat-pause",
                                                                        "bluetooth-receiver",
                                                                        "firewall-check",
                                                                        "travel",
                                                                        "sound-only",
                                                                        "sound-stop",
                                                                        "peer-volume",
                                                                        "sound-follows",
                                                                        "displays",
                                                                        "layout",
                                                                        "layout-mark-shared",
                                                                        "edge-pause",
                                                                        "files-send",
                                                                        "files",
                                                                        "files-pause",
                                                                        "files-resume",
                                                                        "files-cancel",
                                                                        "game",
                                                                        "locate",
                                                                        "alias",
                                                                        "lock"};
};

template <>
struct Record<Request::Status> {
  static constexpr std::string_view name = "Request::Status";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Record<Request::PairOpen> {
  static constexpr std::string_view name = "Request::PairOpen";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Record<Request::PairJoin> {
  static constexpr std::string_view name = "Request::PairJoin";
  static constexpr auto fields =
      std::tuple{field("code", &Request::PairJoin::code, Presence::required),
                 field("to", &Request::PairJoin::to, Presence::optional)};
};

template <>
struct Record<Request::PairCancel> {
  static constexpr std::string_view name = "Request::PairCancel";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Record<Request::PairConfirm> {
  static constexpr std::string_view name = "Request::PairConfirm";
  static constexpr auto fields =
      std::tuple{field("check", &Request::PairConfirm::check, Presence::required)};
};

template <>
struct Record<Request::PairReject> {
  static constexpr std::string_view name = "Request::PairReject";
  static constexpr auto fields =
      std::tuple{field("check", &Request::PairReject::check, Presence::required)};
};

template <>
struct Record<Request::Peers> {
  static constexpr std::string_view name = "Request::Peers";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Record<Request::PeerForget> {
  static constexpr std::string_view name = "Request::PeerForget";
  static constexpr auto fields =
      std::tuple{field("name", &Request::PeerForget::name, Presence::required)};
};

template <>
struct Record<Request::PeerAddress> {
  static constexpr std::string_view name = "Request::PeerAddress";
  static constexpr auto fields =
      std::tuple{field("name", &Request::PeerAddress::name, Presence::required),
                 field("address", &Request::PeerAddress::address, Presence::required)};
};

template <>
struct Record<Request::Move> {
  static constexpr std::string_view name = "Request::Move";
  static constexpr auto fields =
      std::tuple{field("to", &Request::Move::to, Presence::required),
                 field("travel", &Request::Move::travel, Presence::optional)};
};

template <>
struct Record<Request::Home> {
  static constexpr std::string_view name = "Request::Home";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Record<Request::Panic> {
  static constexpr std::string_view name = "Request::Panic";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Record<Request::Stop> {
  static constexpr std::string_view name = "Request::Stop";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Record<Request::Clipboard> {
  static constexpr std::string_view name = "Request::Clipboard";
  static constexpr auto fields =
      std::tuple{field("follow", &Request::Clipboard::follow, Presence::required)};
};

template <>
struct Record<Request::Listen> {
  static constexpr std::string_view name = "Request::Listen";
  static constexpr auto fields =
      std::tuple{field("seat", &Request::Listen::seat, Presence::optional),
                 field("bluetooth", &Request::Listen::bluetooth, Presence::defaulted)};
};

template <>
struct Record<Request::Audio> {
  static constexpr std::string_view name = "Request::Audio";
  static constexpr auto fields =
      std::tuple{field("follow", &Request::Audio::follow, Presence::required),
                 field("seat", &Request::Audio::seat, Presence::optional),
                 field("mic", &Request::Audio::mic, Presence::required)};
};

template <>
struct Record<Request::Bluetooth> {
  static constexpr std::string_view name = "Request::Bluetooth";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Record<Request::BluetoothConnect> {
  static constexpr std::string_view name = "Request::BluetoothConnect";
  static constexpr auto fields =
      std::tuple{field("device", &Request::BluetoothConnect::device, Presence::required)};
};

template <>
struct Record<Request::BluetoothDisconnect> {
  static constexpr std::string_view name = "Request::BluetoothDisconnect";
  static constexpr auto fields =
      std::tuple{field("device", &Request::BluetoothDisconnect::device, Presence::required)};
};

template <>
struct Record<Request::SeatPause> {
  static constexpr std::string_view name = "Request::SeatPause";
  static constexpr auto fields =
      std::tuple{field("name", &Request::SeatPause::name, Presence::required),
                 field("paused", &Request::SeatPause::paused, Presence::required)};
};

template <>
struct Record<Request::BluetoothReceiver> {
  static constexpr std::string_view name = "Request::BluetoothReceiver";
  static constexpr auto fields =
      std::tuple{field("on", &Request::BluetoothReceiver::on, Presence::required)};
};

template <>
struct Record<Request::FirewallCheck> {
  static constexpr std::string_view name = "Request::FirewallCheck";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Record<Request::SoundOnly> {
  static constexpr std::string_view name = "Request::SoundOnly";
  static constexpr auto fields =
      std::tuple{field("from", &Request::SoundOnly::from, Presence::required)};
};

template <>
struct Record<Request::SoundStop> {
  static constexpr std::string_view name = "Request::SoundStop";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Record<Request::PeerVolume> {
  static constexpr std::string_view name = "Request::PeerVolume";
  static constexpr auto fields =
      std::tuple{field("name", &Request::PeerVolume::name, Presence::required),
                 field("volume", &Request::PeerVolume::volume, Presence::required),
                 field("muted", &Request::PeerVolume::muted, Presence::required)};
};

template <>
struct Record<Request::SoundFollows> {
  static constexpr std::string_view name = "Request::SoundFollows";
  static constexpr auto fields =
      std::tuple{field("mode", &Request::SoundFollows::mode, Presence::required)};
};

template <>
struct Record<Request::Displays> {
  static constexpr std::string_view name = "Request::Displays";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Record<Request::Layout> {
  static constexpr std::string_view name = "Request::Layout";
  static constexpr auto fields =
      std::tuple{field("set", &Request::Layout::set, Presence::optional)};
};

template <>
struct Record<Request::LayoutMarkShared> {
  static constexpr std::string_view name = "Request::LayoutMarkShared";
  static constexpr auto fields =
      std::tuple{field("seat", &Request::LayoutMarkShared::seat, Presence::required),
                 field("display", &Request::LayoutMarkShared::display, Presence::optional)};
};

template <>
struct Record<Request::EdgePause> {
  static constexpr std::string_view name = "Request::EdgePause";
  static constexpr auto fields =
      std::tuple{field("paused", &Request::EdgePause::paused, Presence::required)};
};

template <>
struct Record<Request::FilesSend> {
  static constexpr std::string_view name = "Request::FilesSend";
  static constexpr auto fields =
      std::tuple{field("to", &Request::FilesSend::to, Presence::required),
                 field("paths", &Request::FilesSend::paths, Presence::required)};
};

template <>
struct Record<Request::Files> {
  static constexpr std::string_view name = "Request::Files";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Record<Request::FilesPause> {
  static constexpr std::string_view name = "Request::FilesPause";
  static constexpr auto fields =
      std::tuple{field("id", &Request::FilesPause::id, Presence::required)};
};

template <>
struct Record<Request::FilesResume> {
  static constexpr std::string_view name = "Request::FilesResume";
  static constexpr auto fields =
      std::tuple{field("id", &Request::FilesResume::id, Presence::required)};
};

template <>
struct Record<Request::FilesCancel> {
  static constexpr std::string_view name = "Request::FilesCancel";
  static constexpr auto fields =
      std::tuple{field("id", &Request::FilesCancel::id, Presence::required)};
};

template <>
struct Record<Request::Game> {
  static constexpr std::string_view name = "Request::Game";
  static constexpr auto fields = std::tuple{field("on", &Request::Game::on, Presence::required)};
};

template <>
struct Record<Request::Locate> {
  static constexpr std::string_view name = "Request::Locate";
  static constexpr auto fields = std::tuple{field("on", &Request::Locate::on, Presence::required)};
};

template <>
struct Record<Request::Alias> {
  static constexpr std::string_view name = "Request::Alias";
  static constexpr auto fields =
      std::tuple{field("seat", &Request::Alias::seat, Presence::required),
                 field("alias", &Request::Alias::alias, Presence::optional)};
};

template <>
struct Record<Request::Lock> {
  static constexpr std::string_view name = "Request::Lock";
  static constexpr auto fields =
      std::tuple{field("seat", &Request::Lock::seat, Presence::optional)};
};

}  // namespace kr_api::describe
