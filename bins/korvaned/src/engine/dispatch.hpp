#pragma once
// Which part of the engine handles each alternative of each input: one table per input. An
// entry of a table is one handler and the alternatives it takes; every alternative of the input
// is in exactly one entry, which the checks at the end of this file hold at compile time. The
// engine's dispatch visits the input with one overload per entry, so an entry without its
// overload, or an alternative without an entry, does not compile. Where several parts follow
// one alternative, the entry says so in its name and its parts go in the order it names.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "engine/worker_event.hpp"
#include "kr_api/request.hpp"
#include "kr_core/gate/command.hpp"
#include "kr_core/msg/control_message.hpp"
#include "kr_input/capture_event.hpp"
#include "kr_link/link_event.hpp"

namespace korvaned::engine::dispatch {

template <class T, class Variant>
struct is_alternative : std::false_type {};
template <class T, class... Alternatives>
struct is_alternative<T, std::variant<Alternatives...>>
    : std::bool_constant<(std::is_same_v<T, Alternatives> || ...)> {};

// One entry: the alternatives one handler takes.
template <class... Alternatives>
struct Of {
  template <class T>
  static constexpr bool has = (std::is_same_v<T, Alternatives> || ...);
  // Every alternative named here is one of `Variant`'s.
  template <class Variant>
  static constexpr bool within = (is_alternative<Alternatives, Variant>::value && ...);
};

// The alternative `T` belongs to `Entry`: the overload of a dispatch that handles `Entry`.
template <class T, class Entry>
concept handled_by = Entry::template has<std::remove_cvref_t<T>>;

// A table: its entries.
template <class... Entries>
struct Table {
  // How many entries take `T`.
  template <class T>
  static constexpr int handlers = (int{Entries::template has<T>} + ... + 0);
  // The name of the entry that takes `T`; empty when none does.
  template <class T>
  static constexpr std::string_view name_of() {
    std::string_view name;
    ((Entries::template has<T> ? (void)(name = Entries::name) : void()), ...);
    return name;
  }
  // Every entry names only alternatives of `Variant`.
  template <class Variant>
  static constexpr bool within = (Entries::template within<Variant> && ...);
};

// Per alternative of `Variant`, in its order: how many entries of `T` take it, and the name of
// the one that does.
template <class T, class Variant>
struct Columns;
template <class T, class... Alternatives>
struct Columns<T, std::variant<Alternatives...>> {
  static constexpr std::array<int, sizeof...(Alternatives)> handlers{
      T::template handlers<Alternatives>...};
  static constexpr std::array<std::string_view, sizeof...(Alternatives)> names{
      T::template name_of<Alternatives>()...};
};

// Every alternative of `Variant` is taken by exactly one entry of `T`, and `T` names nothing else.
template <class T, class Variant>
constexpr bool covers_once() {
  for (int n : Columns<T, Variant>::handlers) {
    if (n != 1) return false;
  }
  return T::template within<Variant>;
}

// --- capture messages --------------------------------------------------------------------------

namespace capture {
namespace in = kr_input;
// The source route forwards a key, or a gesture, to the route's target.
struct Key : Of<in::KeyEvent> {
  static constexpr std::string_view name = "source route: key";
};
struct Gesture : Of<in::GestureEvent> {
  static constexpr std::string_view name = "source route: gesture";
};
// The engine: the panic, home, next-seat or seat chord moves keyboard and mouse.
struct Chord : Of<in::ChordEvent> {
  static constexpr std::string_view name = "engine: chord";
};
// The source route: capture's reports on the lease, the guard, itself and the screen lock.
struct Report : Of<in::LeaseExpired, in::EarlyKey, in::HomeConfirmed, in::CaptureLost,
                   in::CaptureNotice, in::LockedAway> {
  static constexpr std::string_view name = "source route: capture report";
};
// The edges: a push past a screen's edge.
struct EdgePush : Of<in::EdgePushEvent> {
  static constexpr std::string_view name = "edges";
};
// The locate ring, only while keyboard and mouse are home and no other computer's are here;
// dropped otherwise.
struct ShakeWhenSettled : Of<in::ShakeEvent> {
  static constexpr std::string_view name = "locate ring, when settled at home";
};
using Entries = Table<Key, Gesture, Chord, Report, EdgePush, ShakeWhenSettled>;
using Input = kr_input::CaptureEvent;
}  // namespace capture

// --- link events -------------------------------------------------------------------------------

namespace link {
namespace ev = kr_link::event;
// The engine, then the parts that follow a computer coming up or going down, in the order of
// `UpFollowers` and `DownFollowers`.
struct Up : Of<ev::Up> {
  static constexpr std::string_view name = "engine, then the Up followers";
};
struct Down : Of<ev::Down> {
  static constexpr std::string_view name = "engine, then the Down followers";
};
// The peer-message table.
struct Message : Of<ev::Message> {
  static constexpr std::string_view name = "peer messages";
};
// The guest route: a key of another computer's keyboard here.
struct Key : Of<ev::Key> {
  static constexpr std::string_view name = "guest";
};
// The engine: a pointer datagram to the guest route (and its meter), a ping reply to the source
// route, the sound and the gate, a ping to the guest route and its answer.
struct Datagram : Of<ev::Datagram> {
  static constexpr std::string_view name = "engine: route datagram";
};
struct Clipboard : Of<ev::Clipboard, ev::ImageStarted, ev::Image> {
  static constexpr std::string_view name = "clipboard";
};
struct Audio : Of<ev::Audio> {
  static constexpr std::string_view name = "sound";
};
struct Pairing : Of<ev::Paired, ev::PairFailed, ev::PairWindowClosed> {
  static constexpr std::string_view name = "pairing";
};
// The engine raises the link's notice as a problem.
struct Notice : Of<ev::Notice> {
  static constexpr std::string_view name = "engine: problems";
};
using Entries = Table<Up, Down, Message, Key, Datagram, Clipboard, Audio, Pairing, Notice>;
using Input = kr_link::LinkEvent;
}  // namespace link

// --- events several parts follow ---------------------------------------------------------------

// The parts that follow one event, told one after another in the order listed; the engine's
// `tell` has an overload for each follower, so a follower without one does not compile.
template <class... Each>
struct Followers {
  static constexpr std::array<std::string_view, sizeof...(Each)> names{Each::name...};
  template <class Tell>
  static void tell_each(Tell&& tell) {
    (tell(Each{}), ...);
  }
};

namespace follow {
struct DeskTable {
  static constexpr std::string_view name = "desk table";
};
struct DeskChoices {
  static constexpr std::string_view name = "desk choices";
};
struct Gate {
  static constexpr std::string_view name = "gate";
};
struct Edges {
  static constexpr std::string_view name = "edges";
};
struct Files {
  static constexpr std::string_view name = "files";
};
struct Sound {
  static constexpr std::string_view name = "sound";
};
struct Guest {
  static constexpr std::string_view name = "guest";
};
struct Link {
  static constexpr std::string_view name = "link";
};
struct Clipboard {
  static constexpr std::string_view name = "clipboard";
};
struct Monitor {
  static constexpr std::string_view name = "monitor";
};
struct SourceRoute {
  static constexpr std::string_view name = "source route";
};
struct Locate {
  static constexpr std::string_view name = "locate ring";
};
struct Capture {
  static constexpr std::string_view name = "capture";
};
struct Crossing {
  static constexpr std::string_view name = "guest crossing";
};
struct Chords {
  static constexpr std::string_view name = "chords";
};
struct Injector {
  static constexpr std::string_view name = "injector";
};
struct SettingsSaves {
  static constexpr std::string_view name = "settings saves";
};
struct Waiters {
  static constexpr std::string_view name = "waiters";
};
// The engine's own record of a sleep or a stop under way, among the followers where it is noted.
struct SleepRecord {
  static constexpr std::string_view name = "engine: sleep record";
};
struct StopRecord {
  static constexpr std::string_view name = "engine: stop record";
};
}  // namespace follow

// A computer came up, once the engine noted its entry, logged it and withdrew what was noted for
// it: its desk is asked afresh, it gets its place in the file transfer, it is told the desk's
// choices, the gate hears of it, and it gets this computer's displays.
using UpFollowers =
    Followers<follow::DeskTable, follow::Files, follow::DeskChoices, follow::Gate, follow::Edges>;
// A computer went down, once the engine logged it and dropped its entry: it leaves the file
// transfer, a sound with it ends, then the gate and a guest route hear of it.
using DownFollowers = Followers<follow::Files, follow::Sound, follow::Gate, follow::Guest>;
// This computer is going to sleep, once logged: a route standing ends, a guest route ends, then
// the acknowledgement waits in the engine's record.
using SleepFollowers = Followers<follow::Gate, follow::Guest, follow::SleepRecord>;
// This computer woke from sleep, once logged: the link wakes, then a route and a guest route
// slept through end.
using WokeFollowers = Followers<follow::Link, follow::Gate, follow::Guest, follow::Clipboard>;
// A stop begins, once logged: a guest route standing ends, the stop is noted, and the gate
// brings keyboard and mouse home when they are not.
using StopFollowers = Followers<follow::Guest, follow::StopRecord, follow::Gate>;
// The stop ends, once a return left unfinished is logged: the gate word comes home, the source
// route ends, this computer's sound stops, capture stops, the chords are let go and the
// injector lets go of what it holds. A pause follows, and the wait for this computer's own sound.
using StopEndFollowers = Followers<follow::Gate, follow::SourceRoute, follow::Sound,
                                   follow::Capture, follow::Chords, follow::Injector>;
// Then the link shuts down, the desk choices others told are written, the settings saves finish,
// the stop's requesters are answered and every request still waiting ends.
using StoppedFollowers = Followers<follow::Link, follow::DeskChoices, follow::SettingsSaves,
                                   follow::StopRecord, follow::Waiters>;

// A switch asked for, once its requester waits: the sound notes what the switch carries and
// forgets a sound alone asked for, then the gate gets the move.
using SwitchFollowers = Followers<follow::Sound, follow::Gate>;
// Keyboard and mouse asked home: the sound forgets a sound alone asked for, then the gate brings
// them home, or the requester hears they are here.
using HomeFollowers = Followers<follow::Sound, follow::Gate>;
// What a switch carries was chosen anew and saved: the shared monitor follows it, the sound takes
// its choice, then the desk's listen choice changes when the sound's choice changed it, and the
// requester is answered.
using TravelFollowers = Followers<follow::Monitor, follow::Sound, follow::DeskChoices>;
// This computer's displays or the layout changed while another computer's pointer is here: the
// guest's pointer takes its new scale, then the crossing sets up its watch and places the pointer.
using CrossingFollowers = Followers<follow::Guest, follow::Crossing>;

// The engine task begins: capture is asked whether it works here, the locate ring is set up, and
// the source route gets its pace's fallback timer on the engine task.
using StartFollowers = Followers<follow::Capture, follow::Locate, follow::SourceRoute>;

// --- the gate's commands ------------------------------------------------------------------------

namespace gate_command {
namespace c = kr_core::gate::command;
// The engine sends the message to its seat, with the Send followers around the link's send.
struct Send : Of<c::Send> {
  static constexpr std::string_view name = "engine: send, with the Send followers";
};
// The engine asks capture whether the keys are free, or has it hold input back.
struct Capture : Of<c::CheckKeys, c::EndCapture> {
  static constexpr std::string_view name = "engine: capture";
};
// The engine moves the gate word; a route begun or ended goes on to its followers.
struct Route : Of<c::Route> {
  static constexpr std::string_view name = "engine: gate word, then the route's followers";
};
struct RenewLease : Of<c::RenewLease> {
  static constexpr std::string_view name = "engine: gate word";
};
// The source route takes the pointer's travel and the capture keys, then capture is asked to
// take what moves.
struct BeginCapture : Of<c::BeginCapture> {
  static constexpr std::string_view name = "source route, then capture";
};
struct WriteMonitor : Of<c::WriteMonitor> {
  static constexpr std::string_view name = "monitor";
};
// The engine logs the move's outcome, notes it among the problems and answers its requesters.
struct Note : Of<c::Note> {
  static constexpr std::string_view name = "engine: move outcome";
};
using Entries = Table<Send, Capture, Route, RenewLease, BeginCapture, WriteMonitor, Note>;
using Input = kr_core::gate::GateCommand;
}  // namespace gate_command

// A message the gate sends to a seat, once traced: the edges send the edge route before an
// Activate, the link sends the message, and once it was sent the shared monitor notes a write
// asked of that seat, the source route notes what the route's keys did, and the clipboard follows
// the keyboard to the target.
using SendFollowers =
    Followers<follow::Edges, follow::Link, follow::Monitor, follow::SourceRoute, follow::Clipboard>;
// A route begun, once the gate word holds it: the source route begins towards its seat.
using RouteBegunFollowers = Followers<follow::SourceRoute>;
// A route ended, once the gate word holds it: the locate ring notes it, then the source route
// ends and forgets a mismatch it saw.
using RouteEndedFollowers = Followers<follow::Locate, follow::SourceRoute>;

// --- peer messages -----------------------------------------------------------------------------

namespace peer {
namespace m = kr_core::msg;
// Nobody: a Hello opens a connection and comes with the link's Up.
struct Ignored : Of<m::Hello> {
  static constexpr std::string_view name = "nobody";
};
// The engine warns that the sender does not know a message.
struct Unsupported : Of<m::Unsupported> {
  static constexpr std::string_view name = "engine: warning";
};
// The gate; the move's trace shows Ready, Active and Released before the gate's reaction.
struct Gate : Of<m::Ready, m::Refusal, m::Active, m::Released> {
  static constexpr std::string_view name = "gate";
};
// The gate, then the guest route: an Abort may also end another computer's route here.
struct GateThenGuest : Of<m::Abort> {
  static constexpr std::string_view name = "gate, then guest";
};
// The shared monitor notes the peer's write, then the gate.
struct MonitorThenGate : Of<m::PanelWritten> {
  static constexpr std::string_view name = "monitor, then gate";
};
// The clipboard gives a guest's clipboard back, then the guest route ends on the same message.
struct ClipboardThenGuest : Of<m::Release> {
  static constexpr std::string_view name = "clipboard, then guest";
};
struct Guest : Of<m::Prepare, m::Activate, m::PanelWrite, m::Gesture> {
  static constexpr std::string_view name = "guest";
};
// The engine: this computer's pointer left another computer at an edge.
struct EdgeOut : Of<m::EdgeOut> {
  static constexpr std::string_view name = "engine: edge out";
};
struct DeskTable : Of<m::Desk> {
  static constexpr std::string_view name = "desk table";
};
struct Lock : Of<m::Lock, m::LockState> {
  static constexpr std::string_view name = "lock";
};
struct Headset : Of<m::HeadsetTake, m::HeadsetState> {
  static constexpr std::string_view name = "headset";
};
struct DeskChoices : Of<m::Aliases, m::Game, m::Listen> {
  static constexpr std::string_view name = "desk choices";
};
struct Crossing : Of<m::EdgeRoute> {
  static constexpr std::string_view name = "guest crossing";
};
struct Edges : Of<m::Displays> {
  static constexpr std::string_view name = "edges";
};
struct Sound : Of<m::AudioStart, m::AudioState, m::AudioStop, m::InUse, m::IdleAsk, m::Idle> {
  static constexpr std::string_view name = "sound";
};
using Entries =
    Table<Ignored, Unsupported, Gate, GateThenGuest, MonitorThenGate, ClipboardThenGuest, Guest,
          EdgeOut, DeskTable, Lock, Headset, DeskChoices, Crossing, Edges, Sound>;
using Input = kr_core::msg::ControlMessage::Variant;
}  // namespace peer

// --- worker events -----------------------------------------------------------------------------

namespace worker {
namespace w = engine::worker;
// The engine's settings saves: the write of one ended.
struct SettingsSaves : Of<w::SettingsWritten> {
  static constexpr std::string_view name = "settings saves";
};
struct SourceRoute : Of<w::CaptureStarted, w::CaptureAnswer> {
  static constexpr std::string_view name = "source route";
};
// The shared monitor (the layout is looked at again first).
struct Monitor : Of<w::MonitorWritten, w::MonitorRead, w::MonitorKeyMoved> {
  static constexpr std::string_view name = "monitor";
};
struct Clipboard : Of<w::Clipboard, w::FilesForClipboard> {
  static constexpr std::string_view name = "clipboard";
};
struct Headset : Of<w::BluetoothReport> {
  static constexpr std::string_view name = "headset";
};
// The edges (the layout is looked at again first for a display list).
struct Edges : Of<w::DisplayList, w::EdgeWatch> {
  static constexpr std::string_view name = "edges";
};
struct Lock : Of<w::LockDone> {
  static constexpr std::string_view name = "lock";
};
struct Locate : Of<w::RingRecorded> {
  static constexpr std::string_view name = "locate ring";
};
using Entries = Table<SettingsSaves, SourceRoute, Monitor, Clipboard, Headset, Edges, Lock, Locate>;
using Input = WorkerEvent;
}  // namespace worker

// --- requests ----------------------------------------------------------------------------------

namespace request {
using R = kr_api::Request;
// The engine: the status, moves, home, panic, the stop, what a switch carries, the firewall.
struct Engine : Of<R::Status, R::Move, R::Home, R::Panic, R::Stop, R::Travel, R::FirewallCheck> {
  static constexpr std::string_view name = "engine";
};
struct PeerList : Of<R::Peers, R::PeerForget, R::PeerAddress, R::SeatPause> {
  static constexpr std::string_view name = "peer list";
};
struct Files : Of<R::FilesSend, R::Files, R::FilesPause, R::FilesResume, R::FilesCancel> {
  static constexpr std::string_view name = "files";
};
struct Lock : Of<R::Lock> {
  static constexpr std::string_view name = "lock";
};
struct Pairing : Of<R::PairOpen, R::PairJoin, R::PairCancel, R::PairConfirm, R::PairReject> {
  static constexpr std::string_view name = "pairing";
};
struct Headset
    : Of<R::Bluetooth, R::BluetoothConnect, R::BluetoothDisconnect, R::BluetoothReceiver> {
  static constexpr std::string_view name = "headset";
};
struct DeskChoices : Of<R::Listen, R::Game, R::Alias> {
  static constexpr std::string_view name = "desk choices";
};
struct Clipboard : Of<R::Clipboard> {
  static constexpr std::string_view name = "clipboard";
};
struct Edges : Of<R::Displays, R::Layout, R::LayoutMarkShared, R::EdgePause> {
  static constexpr std::string_view name = "edges";
};
struct Sound : Of<R::Audio, R::SoundOnly, R::SoundStop, R::PeerVolume, R::SoundFollows> {
  static constexpr std::string_view name = "sound";
};
struct Locate : Of<R::Locate> {
  static constexpr std::string_view name = "locate ring";
};
using Entries = Table<Engine, PeerList, Files, Lock, Pairing, Headset, DeskChoices, Clipboard,
                      Edges, Sound, Locate>;
using Input = kr_api::Request::Variant;
}  // namespace request

static_assert(covers_once<gate_command::Entries, gate_command::Input>(),
              "every gate command has one handler");
static_assert(covers_once<capture::Entries, capture::Input>(),
              "every capture message has one handler");
static_assert(covers_once<link::Entries, link::Input>(), "every link event has one handler");
static_assert(covers_once<peer::Entries, peer::Input>(), "every peer message has one handler");
static_assert(covers_once<worker::Entries, worker::Input>(), "every worker event has one handler");
static_assert(covers_once<request::Entries, request::Input>(), "every request has one handler");

}  // namespace korvaned::engine::dispatch
