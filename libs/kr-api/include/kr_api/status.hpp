#pragma once

// The status report: 29 members after "kind", several of them views of their own.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kr_api/answer_records.hpp"
#include "kr_api/describe.hpp"
#include "kr_api/request_records.hpp"
#include "kr_api/said.hpp"
#include "kr_api/words.hpp"

namespace kr_api {

// Why the pointer is sent at its rate, by value in order.
enum class Pace : std::uint8_t {
  game,
  steady,
  measuring,
  uneven,
  battery,
  target_battery,
  fixed,
  older_target
};

struct InputView {
  struct Home {
    bool guard;
    bool operator==(const Home&) const = default;
  };
  struct Moving {
    std::string to;
    bool operator==(const Moving&) const = default;
  };
  struct There {
    std::string to;
    bool operator==(const There&) const = default;
  };
  struct Waiting {
    std::string to;
    bool operator==(const Waiting&) const = default;
  };
  struct Returning {
    std::optional<std::string> from;
    bool operator==(const Returning&) const = default;
  };
  struct Here {
    std::string from;
    bool operator==(const Here&) const = default;
  };
  using Variant = std::variant<Home, Moving, There, Waiting, Returning, Here>;
  Variant value;

  template <class T>
  InputView(T v) : value(std::move(v)) {}
  InputView() = default;
  bool operator==(const InputView&) const = default;
};

struct PairingView {
  std::string code;
  std::uint64_t expires_in_s = 0;
  bool operator==(const PairingView&) const = default;
};

struct PairingOutcome {
  struct Joined {
    PairCheck check;
    bool operator==(const Joined&) const = default;
  };
  struct Closed {
    std::string why;
    bool operator==(const Closed&) const = default;
  };
  using Variant = std::variant<Joined, Closed>;
  Variant value;

  template <class T>
  PairingOutcome(T v) : value(std::move(v)) {}
  PairingOutcome() = default;
  bool operator==(const PairingOutcome&) const = default;
};

struct PairingEnd {
  std::string code;
  PairingOutcome outcome;
  bool operator==(const PairingEnd&) const = default;
};

struct ChordsView {
  std::optional<std::string> next;
  std::optional<std::string> home;
  std::string panic;
  bool operator==(const ChordsView&) const = default;
};

struct ClipboardView {
  bool follow = false;
  std::optional<std::string> problem;
  std::optional<Said> said;
  bool operator==(const ClipboardView&) const = default;
};

struct ListenView {
  std::optional<std::string> seat;
  bool own = false;
  bool bluetooth = false;
  bool chosen = false;
  bool operator==(const ListenView&) const = default;
};

struct AudioNow {
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Asking {
    std::string with;
    bool operator==(const Asking&) const = default;
  };
  struct Playing {
    std::string from;
    bool mic;
    std::optional<std::string> mic_note;
    bool operator==(const Playing&) const = default;
  };
  struct Sending {
    std::string to;
    bool mic;
    std::optional<std::string> mic_note;
    bool operator==(const Sending&) const = default;
  };
  struct Local {
    std::string seat;
    bool operator==(const Local&) const = default;
  };
  struct Elsewhere {
    std::string seat;
    bool operator==(const Elsewhere&) const = default;
  };
  struct NotThere {
    std::string seat;
    std::string why;
    bool operator==(const NotThere&) const = default;
  };
  struct Failed {
    std::string why;
    bool operator==(const Failed&) const = default;
  };
  using Variant = std::variant<Idle, Asking, Playing, Sending, Local, Elsewhere, NotThere, Failed>;
  Variant value;

  template <class T>
  AudioNow(T v) : value(std::move(v)) {}
  AudioNow() = default;
  bool operator==(const AudioNow&) const = default;
};

struct AudioView {
  ListenView listen;
  bool follow = false;
  std::optional<std::string> seat;
  bool mic = false;
  std::optional<std::string> no_mic_here;
  AudioNow now;
  std::optional<Said> said;
  std::optional<Said> mic_said;
  bool muted_here = false;
  bool operator==(const AudioView&) const = default;
};

struct DevicesView {
  std::string keyboard;
  std::string mouse;
  std::optional<std::string> sound_from;
  std::optional<std::string> mic_to;
  std::optional<std::string> monitor;
  bool operator==(const DevicesView&) const = default;
};

struct EdgeView {
  bool paused = false;
  bool placed = false;
  bool watching = false;
  std::optional<std::string> problem;
  std::optional<Said> said;
  bool operator==(const EdgeView&) const = default;
};

struct LocateView {
  bool on = false;
  std::optional<std::string> problem;
  std::optional<Said> said;
  bool operator==(const LocateView&) const = default;
};

struct Spread {
  std::uint32_t p50_us = 0;
  std::uint32_t p99_us = 0;
  bool operator==(const Spread&) const = default;
};

struct PointerSent {
  std::string to;
  std::uint32_t every_us = 0;
  bool slower_there = false;
  std::optional<std::uint32_t> per_second;
  std::optional<Spread> gap;
  std::optional<Spread> wait;
  std::optional<Spread> round_trip;
  std::optional<Spread> there;
  std::optional<std::uint32_t> total_us;
  std::optional<Pace> pace;
  bool operator==(const PointerSent&) const = default;
};

struct PointerTaken {
  std::string from;
  std::optional<std::uint32_t> per_second;
  std::optional<Spread> gap;
  std::optional<Spread> wait;
  bool operator==(const PointerTaken&) const = default;
};

struct SoundDelay {
  std::string from;
  std::optional<std::uint32_t> capture_us;
  std::optional<std::uint32_t> link_us;
  std::optional<std::uint32_t> buffer_us;
  std::optional<std::uint32_t> buffer_max_us;
  std::uint32_t depth_ms = 0;
  std::uint32_t wanted_ms = 0;
  bool settling = false;
  std::optional<std::uint32_t> late_us;
  std::uint64_t frames = 0;
  std::uint64_t dry = 0;
  std::uint64_t dropped = 0;
  std::optional<std::uint32_t> output_us;
  std::optional<std::uint32_t> total_us;
  bool operator==(const SoundDelay&) const = default;
};

struct SoundSent {
  std::string to;
  std::optional<std::uint32_t> asked_ms;
  bool operator==(const SoundSent&) const = default;
};

struct LatencyView {
  bool game = false;
  bool adaptive = false;
  std::optional<PointerSent> pointer;
  std::optional<PointerTaken> pointer_here;
  std::optional<SoundDelay> sound;
  std::optional<SoundSent> sound_sent;
  std::vector<std::string> game_desk;
  std::vector<std::string> game_older;
  bool operator==(const LatencyView&) const = default;
};

struct Status {
  std::string version;
  std::string seat;
  std::optional<std::string> alias;
  std::string fingerprint;
  std::optional<std::string> listen;
  InputView input;
  std::string capture;
  std::vector<PeerView> peers;
  std::optional<PairingView> pairing;
  std::optional<PairCheck> pair_check;
  std::vector<std::string> problems;
  std::map<std::string, Said, std::less<>> said;
  std::string log_file;
  ChordsView chords;
  std::optional<PairingEnd> last_pairing;
  ClipboardView clipboard;
  AudioView audio;
  std::optional<std::string> bluetooth;
  DevicesView devices;
  Travel travel;
  kr_store::settings::SoundFollowMode sound_follows = kr_store::settings::SoundFollowMode::route;
  EdgeView edge;
  std::vector<TransferView> transfers;
  LatencyView latency;
  std::optional<std::string> next;
  std::vector<std::string> monitor_seats;
  std::vector<UnpairedView> unpaired;
  std::optional<bool> laptop;
  LocateView locate;
  bool operator==(const Status&) const = default;
};

}  // namespace kr_api

namespace kr_api::describe {

template <>
struct Words<Pace> {
  static constexpr std::string_view name = "Pace";
  static constexpr std::array<std::string_view, 8> words = {
      "game",    "steady",         "measuring", "uneven",
      "battery", "target_battery", "fixed",     "older_target"};
};

template <>
struct Tagged<InputView> {
  static constexpr std::string_view name = "InputView";
  static constexpr std::string_view tag = "where";
  static constexpr std::array<std::string_view, 6> words = {"home",    "moving",    "there",
                                                            "waiting", "returning", "here"};
};
template <>
struct Record<InputView::Home> {
  static constexpr std::string_view name = "InputView::Home";
  static constexpr auto fields =
      std::tuple{field("guard", &InputView::Home::guard, Presence::required)};
};
template <>
struct Record<InputView::Moving> {
  static constexpr std::string_view name = "InputView::Moving";
  static constexpr auto fields =
      std::tuple{field("to", &InputView::Moving::to, Presence::required)};
};
template <>
struct Record<InputView::There> {
  static constexpr std::string_view name = "InputView::There";
  static constexpr auto fields = std::tuple{field("to", &InputView::There::to, Presence::required)};
};
template <>
struct Record<InputView::Waiting> {
  static constexpr std::string_view name = "InputView::Waiting";
  static constexpr auto fields =
      std::tuple{field("to", &InputView::Waiting::to, Presence::required)};
};
template <>
struct Record<InputView::Returning> {
  static constexpr std::string_view name = "InputView::Returning";
  static constexpr auto fields =
      std::tuple{field("from", &InputView::Returning::from, Presence::optional)};
};
template <>
struct Record<InputView::Here> {
  static constexpr std::string_view name = "InputView::Here";
  static constexpr auto fields =
      std::tuple{field("from", &InputView::Here::from, Presence::required)};
};

template <>
struct Record<PairingView> {
  static constexpr std::string_view name = "PairingView";
  static constexpr auto fields =
      std::tuple{field("code", &PairingView::code, Presence::required),
                 field("expires_in_s", &PairingView::expires_in_s, Presence::required)};
};

template <>
struct Tagged<PairingOutcome> {
  static constexpr std::string_view name = "PairingOutcome";
  static constexpr std::string_view tag = "how";
  static constexpr std::array<std::string_view, 2> words = {"joined", "closed"};
};
template <>
struct Record<PairingOutcome::Joined> {
  static constexpr std::string_view name = "PairingOutcome::Joined";
  static constexpr auto fields =
      std::tuple{field("check", &PairingOutcome::Joined::check, Presence::required)};
};
template <>
struct Record<PairingOutcome::Closed> {
  static constexpr std::string_view name = "PairingOutcome::Closed";
  static constexpr auto fields =
      std::tuple{field("why", &PairingOutcome::Closed::why, Presence::required)};
};

template <>
struct Record<PairingEnd> {
  static constexpr std::string_view name = "PairingEnd";
  static constexpr auto fields =
      std::tuple{field("code", &PairingEnd::code, Presence::required),
                 field("outcome", &PairingEnd::outcome, Presence::required)};
};

template <>
struct Record<ChordsView> {
  static constexpr std::string_view name = "ChordsView";
  static constexpr auto fields = std::tuple{field("next", &ChordsView::next, Presence::optional),
                                            field("home", &ChordsView::home, Presence::optional),
                                            field("panic", &ChordsView::panic, Presence::required)};
};

template <>
struct Record<ClipboardView> {
  static constexpr std::string_view name = "ClipboardView";
  static constexpr auto fields =
      std::tuple{field("follow", &ClipboardView::follow, Presence::required),
                 field("problem", &ClipboardView::problem, Presence::optional),
                 field("said", &ClipboardView::said, Presence::defaulted)};
};

template <>
struct Record<ListenView> {
  static constexpr std::string_view name = "ListenView";
  static constexpr auto fields =
      std::tuple{field("seat", &ListenView::seat, Presence::optional),
                 field("own", &ListenView::own, Presence::required),
                 field("bluetooth", &ListenView::bluetooth, Presence::defaulted),
                 field("chosen", &ListenView::chosen, Presence::required)};
};

template <>
struct Tagged<AudioNow> {
  static constexpr std::string_view name = "AudioNow";
  static constexpr std::string_view tag = "state";
  static constexpr std::array<std::string_view, 8> words = {
      "idle", "asking", "playing", "sending", "local", "elsewhere", "not-there", "failed"};
};
template <>
struct Record<AudioNow::Idle> {
  static constexpr std::string_view name = "AudioNow::Idle";
  static constexpr auto fields = std::tuple<>{};
};
template <>
struct Record<AudioNow::Asking> {
  static constexpr std::string_view name = "AudioNow::Asking";
  static constexpr auto fields =
      std::tuple{field("with", &AudioNow::Asking::with, Presence::required)};
};
template <>
struct Record<AudioNow::Playing> {
  static constexpr std::string_view name = "AudioNow::Playing";
  static constexpr auto fields =
      std::tuple{field("from", &AudioNow::Playing::from, Presence::required),
                 field("mic", &AudioNow::Playing::mic, Presence::required),
                 field("mic_note", &AudioNow::Playing::mic_note, Presence::optional)};
};
template <>
struct Record<AudioNow::Sending> {
  static constexpr std::string_view name = "AudioNow::Sending";
  static constexpr auto fields =
      std::tuple{field("to", &AudioNow::Sending::to, Presence::required),
                 field("mic", &AudioNow::Sending::mic, Presence::required),
                 field("mic_note", &AudioNow::Sending::mic_note, Presence::optional)};
};
template <>
struct Record<AudioNow::Local> {
  static constexpr std::string_view name = "AudioNow::Local";
  static constexpr auto fields =
      std::tuple{field("seat", &AudioNow::Local::seat, Presence::required)};
};
template <>
struct Record<AudioNow::Elsewhere> {
  static constexpr std::string_view name = "AudioNow::Elsewhere";
  static constexpr auto fields =
      std::tuple{field("seat", &AudioNow::Elsewhere::seat, Presence::required)};
};
template <>
struct Record<AudioNow::NotThere> {
  static constexpr std::string_view name = "AudioNow::NotThere";
  static constexpr auto fields =
      std::tuple{field("seat", &AudioNow::NotThere::seat, Presence::required),
                 field("why", &AudioNow::NotThere::why, Presence::required)};
};
template <>
struct Record<AudioNow::Failed> {
  static constexpr std::string_view name = "AudioNow::Failed";
  static constexpr auto fields =
      std::tuple{field("why", &AudioNow::Failed::why, Presence::required)};
};

template <>
struct Record<AudioView> {
  static constexpr std::string_view name = "AudioView";
  static constexpr auto fields =
      std::tuple{field("listen", &AudioView::listen, Presence::defaulted),
                 field("follow", &AudioView::follow, Presence::required),
                 field("seat", &AudioView::seat, Presence::optional),
                 field("mic", &AudioView::mic, Presence::required),
                 field("no_mic_here", &AudioView::no_mic_here, Presence::optional),
                 field("now", &AudioView::now, Presence::required),
                 field("said", &AudioView::said, Presence::defaulted),
                 field("mic_said", &AudioView::mic_said, Presence::defaulted),
                 field("muted_here", &AudioView::muted_here, Presence::defaulted)};
};

template <>
struct Record<DevicesView> {
  static constexpr std::string_view name = "DevicesView";
  static constexpr auto fields =
      std::tuple{field("keyboard", &DevicesView::keyboard, Presence::required),
                 field("mouse", &DevicesView::mouse, Presence::required),
                 field("sound_from", &DevicesView::sound_from, Presence::optional),
                 field("mic_to", &DevicesView::mic_to, Presence::optional),
                 field("monitor", &DevicesView::monitor, Presence::optional)};
};

template <>
struct Record<EdgeView> {
  static constexpr std::string_view name = "EdgeView";
  static constexpr auto fields =
      std::tuple{field("paused", &EdgeView::paused, Presence::required),
                 field("placed", &EdgeView::placed, Presence::required),
                 field("watching", &EdgeView::watching, Presence::required),
                 field("problem", &EdgeView::problem, Presence::optional),
                 field("said", &EdgeView::said, Presence::defaulted)};
};

template <>
struct Record<LocateView> {
  static constexpr std::string_view name = "LocateView";
  static constexpr auto fields =
      std::tuple{field("on", &LocateView::on, Presence::required),
                 field("problem", &LocateView::problem, Presence::optional),
                 field("said", &LocateView::said, Presence::defaulted)};
};

template <>
struct Record<Spread> {
  static constexpr std::string_view name = "Spread";
  static constexpr auto fields = std::tuple{field("p50_us", &Spread::p50_us, Presence::required),
                                            field("p99_us", &Spread::p99_us, Presence::required)};
};

template <>
struct Record<PointerSent> {
  static constexpr std::string_view name = "PointerSent";
  static constexpr auto fields =
      std::tuple{field("to", &PointerSent::to, Presence::defaulted),
                 field("every_us", &PointerSent::every_us, Presence::defaulted),
                 field("slower_there", &PointerSent::slower_there, Presence::defaulted),
                 field("per_second", &PointerSent::per_second, Presence::defaulted),
                 field("gap", &PointerSent::gap, Presence::defaulted),
                 field("wait", &PointerSent::wait, Presence::defaulted),
                 field("round_trip", &PointerSent::round_trip, Presence::defaulted),
                 field("there", &PointerSent::there, Presence::defaulted),
                 field("total_us", &PointerSent::total_us, Presence::defaulted),
                 field("pace", &PointerSent::pace, Presence::defaulted)};
};

template <>
struct Record<PointerTaken> {
  static constexpr std::string_view name = "PointerTaken";
  static constexpr auto fields =
      std::tuple{field("from", &PointerTaken::from, Presence::defaulted),
                 field("per_second", &PointerTaken::per_second, Presence::defaulted),
                 field("gap", &PointerTaken::gap, Presence::defaulted),
                 field("wait", &PointerTaken::wait, Presence::defaulted)};
};

template <>
struct Record<SoundDelay> {
  static constexpr std::string_view name = "SoundDelay";
  static constexpr auto fields =
      std::tuple{field("from", &SoundDelay::from, Presence::defaulted),
                 field("capture_us", &SoundDelay::capture_us, Presence::defaulted),
                 field("link_us", &SoundDelay::link_us, Presence::defaulted),
                 field("buffer_us", &SoundDelay::buffer_us, Presence::defaulted),
                 field("buffer_max_us", &SoundDelay::buffer_max_us, Presence::defaulted),
                 field("depth_ms", &SoundDelay::depth_ms, Presence::defaulted),
                 field("wanted_ms", &SoundDelay::wanted_ms, Presence::defaulted),
                 field("settling", &SoundDelay::settling, Presence::defaulted),
                 field("late_us", &SoundDelay::late_us, Presence::defaulted),
                 field("frames", &SoundDelay::frames, Presence::defaulted),
                 field("dry", &SoundDelay::dry, Presence::defaulted),
                 field("dropped", &SoundDelay::dropped, Presence::defaulted),
                 field("output_us", &SoundDelay::output_us, Presence::defaulted),
                 field("total_us", &SoundDelay::total_us, Presence::defaulted)};
};

template <>
struct Record<SoundSent> {
  static constexpr std::string_view name = "SoundSent";
  static constexpr auto fields =
      std::tuple{field("to", &SoundSent::to, Presence::defaulted),
                 field("asked_ms", &SoundSent::asked_ms, Presence::defaulted)};
};

template <>
struct Record<LatencyView> {
  static constexpr std::string_view name = "LatencyView";
  static constexpr auto fields =
      std::tuple{field("game", &LatencyView::game, Presence::defaulted),
                 field("adaptive", &LatencyView::adaptive, Presence::defaulted),
                 field("pointer", &LatencyView::pointer, Presence::defaulted),
                 field("pointer_here", &LatencyView::pointer_here, Presence::defaulted),
                 field("sound", &LatencyView::sound, Presence::defaulted),
                 field("sound_sent", &LatencyView::sound_sent, Presence::defaulted),
                 field("game_desk", &LatencyView::game_desk, Presence::defaulted),
                 field("game_older", &LatencyView::game_older, Presence::defaulted)};
};

template <>
struct Record<Status> {
  static constexpr std::string_view name = "Status";
  static constexpr auto fields =
      std::tuple{field("version", &Status::version, Presence::required),
                 field("seat", &Status::seat, Presence::required),
                 field("alias", &Status::alias, Presence::defaulted),
                 field("fingerprint", &Status::fingerprint, Presence::required),
                 field("listen", &Status::listen, Presence::optional),
                 field("input", &Status::input, Presence::required),
                 field("capture", &Status::capture, Presence::required),
                 field("peers", &Status::peers, Presence::required),
                 field("pairing", &Status::pairing, Presence::optional),
                 field("pair_check", &Status::pair_check, Presence::defaulted),
                 field("problems", &Status::problems, Presence::required),
                 field("said", &Status::said, Presence::defaulted),
                 field("log_file", &Status::log_file, Presence::required),
                 field("chords", &Status::chords, Presence::required),
                 field("last_pairing", &Status::last_pairing, Presence::optional),
                 field("clipboard", &Status::clipboard, Presence::defaulted),
                 field("audio", &Status::audio, Presence::defaulted),
                 field("bluetooth", &Status::bluetooth, Presence::defaulted),
                 field("devices", &Status::devices, Presence::defaulted),
                 field("travel", &Status::travel, Presence::defaulted),
                 field("sound_follows", &Status::sound_follows, Presence::defaulted),
                 field("edge", &Status::edge, Presence::defaulted),
                 field("transfers", &Status::transfers, Presence::defaulted),
                 field("latency", &Status::latency, Presence::defaulted),
                 field("next", &Status::next, Presence::defaulted),
                 field("monitor_seats", &Status::monitor_seats, Presence::defaulted),
                 field("unpaired", &Status::unpaired, Presence::defaulted),
                 field("laptop", &Status::laptop, Presence::defaulted),
                 field("locate", &Status::locate, Presence::defaulted)};
};

}  // namespace kr_api::describe
