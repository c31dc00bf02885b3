#pragma once

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvane {

// One closed list of command-line words; each value knows its word and its help.
enum class AutostartAction { On, Off, Status };
enum class EdgeAction { On, Pause };
enum class GameAction { On, Off };
enum class Flavour { Auto, Skhd, Autohotkey, Command, Triggerhappy };

struct MonitorSel {
  std::optional<std::string> monitor;
};

namespace cmd {

struct Status {};
struct Pair {
  bool join = false;
  std::optional<std::string> to;
  bool cancel = false;
};
struct Forget {
  std::string name;
};
struct Address {
  std::string name;
  std::string address;
};
using PeersAction = std::variant<Forget, Address>;
struct Peers {
  std::optional<PeersAction> action;
};
struct Move {
  std::string to;
};
struct Home {};
struct Panic {};
struct Start {};
struct Autostart {
  AutostartAction action = AutostartAction::On;
};
struct Allow {};
struct Remove {};
using FirewallAction = std::variant<Allow, Remove>;
struct Firewall {
  std::optional<FirewallAction> action;
  bool unattended = false;
};
struct Connect {
  std::string device;
};
struct Disconnect {
  std::string device;
};
struct Receiver {
  std::string state;  // "on" or "off"
};
using BluetoothAction = std::variant<Connect, Disconnect, Receiver>;
struct Bluetooth {
  std::optional<BluetoothAction> action;
};
struct Shared {
  std::string seat;
  std::optional<std::uint32_t> display;
};
using LayoutAction = std::variant<Shared>;
struct Layout {
  std::optional<LayoutAction> action;
};
struct Edge {
  EdgeAction action = EdgeAction::On;
};
struct Game {
  GameAction action = GameAction::On;
};
struct Lock {
  std::optional<std::string> seat;
};
struct Send {
  std::string to;
  std::vector<std::filesystem::path> paths;
};
struct PauseFile {
  std::string id;
};
struct ResumeFile {
  std::string id;
};
struct CancelFile {
  std::string id;
};
using FilesAction = std::variant<Send, PauseFile, ResumeFile, CancelFile>;
struct Files {
  std::optional<FilesAction> action;
};
struct Report {};
struct Probe {};
struct Caps {};
struct Give {
  std::string peer;
  bool dry_run = false;
  MonitorSel sel;
};
struct Take {
  bool dry_run = false;
  MonitorSel sel;
};
struct SetInput {
  std::uint8_t code = 0;
  bool yes = false;
  MonitorSel sel;
};
struct MeasurePull {
  std::string peer;
  bool yes = false;
  MonitorSel sel;
};
struct Path {};
struct Show {};
struct OwnInput {
  std::uint8_t code = 0;
  MonitorSel sel;
};
struct Peer {
  std::string name;
  std::uint8_t code = 0;
  MonitorSel sel;
};
struct Verified {
  std::uint8_t code = 0;
  MonitorSel sel;
};
struct Unverify {
  std::uint8_t code = 0;
  MonitorSel sel;
};
struct ForgetPeer {
  std::string name;
  MonitorSel sel;
};
struct CanPull {
  bool value = false;
  MonitorSel sel;
};
using ConfigAction =
    std::variant<Path, Show, OwnInput, Peer, Verified, Unverify, ForgetPeer, CanPull>;
struct Config {
  ConfigAction action;
};
struct Hotkey {
  std::string peer;
  Flavour flavour = Flavour::Auto;
};

}  // namespace cmd

// The chosen command with every value in its final type, in the command list's order.
using Command =
    std::variant<cmd::Status, cmd::Pair, cmd::Peers, cmd::Move, cmd::Home, cmd::Panic, cmd::Start,
                 cmd::Autostart, cmd::Firewall, cmd::Bluetooth, cmd::Layout, cmd::Edge, cmd::Game,
                 cmd::Lock, cmd::Files, cmd::Report, cmd::Probe, cmd::Caps, cmd::Give, cmd::Take,
                 cmd::SetInput, cmd::MeasurePull, cmd::Config, cmd::Hotkey>;

// The command-line name of each `Command` alternative, in the same order.
inline constexpr const char* kCommandNames[] = {
    "status",   "pair",      "peers",  "move", "home",      "panic",        "start",  "autostart",
    "firewall", "bluetooth", "layout", "edge", "game",      "lock",         "files",  "report",
    "probe",    "caps",      "give",   "take", "set-input", "measure-pull", "config", "hotkey"};
static_assert(std::size(kCommandNames) == std::variant_size_v<Command>);

struct Cli {
  Command command;
};

}  // namespace korvane
