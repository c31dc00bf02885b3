#include "command_tree.hpp"

#include <CLI/CLI.hpp>

#include <array>
#include <charconv>
#include <iostream>
#include <limits>
#include <string_view>

#include "exit.hpp"
#include "kr_api/utf8.hpp"
#include "kr_core/version.hpp"
#include "render/clean.hpp"

namespace korvane {
namespace {

constexpr std::string_view kAbout =
    "Move keyboard and mouse between the computers on your desk, and the shared monitor with "
    "them";

constexpr std::string_view kAfterHelp =
    "Start here, on each computer:\n"
    "    korvane autostart on      # start korvaned now and at every login\n"
    "Then pair two computers:\n"
    "    korvane pair              # on one: it shows a six-digit code\n"
    "    korvane pair --join       # on the other: type that code when asked\n"
    "Then move keyboard and mouse:\n"
    "    korvane move next         # or F11; home after the last\n"
    "    korvane home              # or Ctrl+Alt+Super+H\n"
    "    korvane panic             # or Ctrl+Alt+Super+Escape: stops everything\n"
    "Super is the Windows key on a PC, and Command on a Mac, where F11 is Fn+F11.\n"
    "`korvane status` shows how things stand; `korvane report` writes a file\n"
    "to attach to a bug report.\n"
    "\n"
    "Exit status: 0 done; 1 it could not be done, and the message says why;\n"
    "2 the command line is wrong; 3 korvaned could not be asked.";

// The flags of the whole tree: none of them takes a value, whatever command it is on.
constexpr std::array<std::string_view, 7> kFlags = {
    "--join", "--cancel", "--unattended", "--dry-run", "--yes", "--version", "--help"};

// Every word the parser reads as text must be valid UTF-8.
const CLI::Validator kText(
    [](std::string& word) -> std::string {
      return kr_api::is_utf8(word) ? std::string() : "not valid UTF-8 text";
    },
    "TEXT", "text");

// A plain decimal whole number up to `max`: no sign, no base prefix, no spaces.
CLI::Validator decimal(std::uint64_t max) {
  return CLI::Validator(
      [max](std::string& word) -> std::string {
        std::uint64_t value = 0;
        const char* end = word.data() + word.size();
        const auto [at, ec] = std::from_chars(word.data(), end, value);
        const bool digits = !word.empty() && word.find_first_not_of("0123456789") == word.npos;
        if (!digits || ec != std::errc() || at != end || value > max) {
          return "a whole number from 0 to " + std::to_string(max) + " is needed, not " + word;
        }
        return {};
      },
      "0.." + std::to_string(max), "decimal");
}

// Exactly one of `words`, letter case counting.
CLI::Validator one_of(std::vector<std::string> words) {
  std::string names;
  for (const auto& w : words) names += (names.empty() ? "" : ", ") + w;
  return CLI::Validator(
      [words, names](std::string& word) -> std::string {
        for (const auto& w : words) {
          if (w == word) return {};
        }
        return word + " is not one of: " + names;
      },
      "{" + names + "}", "one of");
}

struct Values {
  bool join = false, cancel = false, unattended = false, dry_run = false, yes = false;
  std::optional<std::string> to, seat, monitor, display;
  std::string name, address, action, device, state, id, peer, code, value, flavour = "auto";
  std::vector<std::string> paths;
  std::optional<std::string> help_topic;
};

class Tree {
 public:
  explicit Tree(bool long_help) : long_help_(long_help) {
    app_.description(std::string(kAbout));
    app_.set_version_flag("-V,--version", "korvane " + std::string(kr_core::kVersion));
    app_.require_subcommand(1);
    build();
    // Set last: a nested command copies its parent's footer when it is made.
    app_.footer(std::string(kAfterHelp));
  }
  CLI::App& app() { return app_; }
  const Values& values() const { return v_; }

 private:
  CLI::App* command(CLI::App& parent, const std::string& name, const std::string& brief,
                    const std::string& paragraph = {}) {
    const std::string text = long_help_ && !paragraph.empty() ? brief + ".\n\n" + paragraph : brief;
    return parent.add_subcommand(name, text);
  }
  void text(CLI::App* c, const std::string& name, std::string& into, const std::string& help) {
    c->add_option(name, into, help)->required()->check(kText);
  }
  void text(CLI::App* c, const std::string& name, std::optional<std::string>& into,
            const std::string& help) {
    c->add_option(name, into, help)->check(kText);
  }
  void code(CLI::App* c, const std::string& help) {
    c->add_option("CODE", v_.code, help)->required()->check(decimal(255));
  }
  void monitor(CLI::App* c) {
    std::string help = "Act on the display whose key or name contains this text";
    if (long_help_) help += ".\n\nOnly needed when more than one display is attached.";
    c->add_option("-M,--monitor", v_.monitor, help)->option_text("MONITOR")->check(kText);
  }
  // The parser's `help` command on `parent`: the help of the command named after it.
  void help_command(CLI::App* parent) {
    auto* help = parent->add_subcommand("help",
                                        "Print this message or the help of the given "
                                        "subcommand(s)");
    help->add_option("COMMAND", v_.help_topic, "The command whose help to print")->check(kText);
  }
  void build();

  bool long_help_;
  CLI::App app_{"", "korvane"};
  Values v_;
};

void Tree::build() {
  command(app_, "status", "Where keyboard and mouse are, the paired computers, and each display");

  auto* pair = command(
      app_, "pair", "Pair this computer with another one, by a six-digit code",
      "Run `korvane pair` on one computer: it shows a code, valid for 10 minutes, and waits "
      "until the other computer joins; Ctrl+C closes the pairing window. Then run `korvane pair "
      "--join` on the other computer and type that code when it is asked for. The code is never "
      "given on the command line, where every user of the computer can read it while the "
      "command runs.");
  auto* join = pair->add_flag("--join", v_.join,
                              "Join the window another computer shows a code for. The code is "
                              "asked for, or read from the standard input");
  auto* to = pair->add_option("--to", v_.to,
                              "Where to find the other computer, when it is not found by itself: "
                              "the address and port its `korvane status` shows")
                 ->option_text("HOST:PORT")
                 ->check(kText)
                 ->needs(join);
  pair->add_flag("--cancel", v_.cancel, "Close the pairing window this computer opened")
      ->excludes(join)
      ->excludes(to);

  auto* peers =
      command(app_, "peers", "List the paired computers, or forget one, or give one's address");
  auto* forget =
      command(*peers, "forget", "Unpair a computer: forget its key, so it can no longer connect");
  text(forget, "NAME", v_.name, "Its name, as `korvane peers` lists it");
  auto* address =
      command(*peers, "address",
              "Remember where to find a computer, for networks where it is not found by itself");
  text(address, "NAME", v_.name, "Its name, as `korvane peers` lists it");
  text(address, "HOST:PORT", v_.address,
       "Its address and port, as its `korvane status` shows them");

  auto* move = command(
      app_, "move", "Move keyboard and mouse to another computer, and the monitor if set up",
      "`next` is the next paired computer, and home after the last one; `home` brings them "
      "back here.");
  text(move, "TO", v_.peer, "A paired computer's name, `next` or `home`");

  command(app_, "home", "Bring keyboard and mouse home to this computer");
  command(app_, "panic", "End any keyboard and mouse route on this computer at once",
          "On the computer being typed into from elsewhere, it ends that and blocks the other "
          "computer for 1 minute. Bound to the panic chord.");
  command(app_, "start",
          "Start korvaned now, of this build, without changing whether it starts at login");

  auto* autostart = command(
      app_, "autostart", "Start korvaned at every login, or stop that, or see how it stands",
      "The entry starts the korvaned beside this korvane; run it again after moving them. "
      "`status` exits with 0 when korvaned starts at login and answers now.");
  autostart
      ->add_option("ACTION", v_.action,
                   long_help_ ? "on: Start korvaned now and at every login\noff: Stop korvaned, "
                                "and stop starting it at login\nstatus: Say whether korvaned "
                                "starts at login, and whether it answers now"
                              : "")
      ->required()
      ->check(one_of({"on", "off", "status"}));

  auto* firewall = command(
      app_, "firewall",
      "Whether firewalld lets the korvaned beside this korvane in, or let it in, or take it out "
      "again",
      "With no action, says how it stands, and exits with 1 when other computers may not reach "
      "korvaned. `allow` and `remove` ask for an administrator once, through a polkit prompt, "
      "and add a line to firewall.log in korvane's log folder. Without firewalld running, "
      "nothing is needed.");
  const std::string unattended =
      "Wait 20 seconds rather than two minutes for the administrator prompt to be answered: for "
      "a silent install, which nobody may be watching";
  firewall->add_flag("--unattended", v_.unattended, unattended);
  auto* allow = command(*firewall, "allow",
                        "Let korvaned in on UDP (its port and mDNS) in the firewalld zones in "
                        "use and the default zone, through one administrator prompt");
  auto* remove = command(*firewall, "remove",
                         "Take korvaned's port and mDNS out of every firewalld zone that lists "
                         "them, through one administrator prompt");
  // The flag is the firewall's, also accepted after its action.
  allow->add_flag("--unattended", v_.unattended, unattended);
  remove->add_flag("--unattended", v_.unattended, unattended);

  auto* bluetooth = command(
      app_, "bluetooth",
      "The Bluetooth devices paired with this computer, the headset that follows the keyboard, "
      "and this computer as a Bluetooth speaker",
      "With no action, lists them. `connect` plays a phone's or a Quest's sound here (with "
      "`receiver = true` under [bluetooth] in korvaned.toml), or connects a headset to this "
      "computer; `disconnect` stops that.");
  auto* connect = command(*bluetooth, "connect",
                          "Connect a paired device: a phone or a Quest plays its sound here; a "
                          "headset is connected to this computer");
  text(connect, "DEVICE", v_.device, "Its name or address, as `korvane bluetooth` lists it");
  auto* disconnect =
      command(*bluetooth, "disconnect", "Let a paired device go, or stop playing its sound here");
  text(disconnect, "DEVICE", v_.device, "Its name or address, as `korvane bluetooth` lists it");
  auto* receiver = command(*bluetooth, "receiver",
                           "Let paired phones play their sound here, as into a Bluetooth speaker "
                           "(`on`), or stop that (`off`); in effect at once");
  receiver->add_option("STATE", v_.state, "`on` or `off`")
      ->required()
      ->check(one_of({"on", "off"}));

  auto* layout = command(
      app_, "layout",
      "Screens side by side: every computer's displays, where this computer's layout puts each, "
      "and who the shared monitor shows",
      "The [layout] section of korvaned.toml places them, each computer's top-left corner under "
      "[layout.seats] in tenths of a millimetre (this list shows centimetres); then the pointer "
      "pushed past an edge "
      "where another computer's screen touches crosses to it, keyboard with it, and comes back "
      "the same way. `shared` marks a computer's display as the shared monitor by "
      "hand.");
  auto* shared = command(*layout, "shared",
                         "Mark a computer's display as the shared monitor by hand, where Korvane "
                         "cannot tell it or switch it; with no display, take the mark out");
  text(shared, "SEAT", v_.name, "The computer, as `korvane layout` lists it");
  shared
      ->add_option("DISPLAY", v_.display,
                   "The display's number, as `korvane layout` lists it (`#3`)")
      ->check(decimal(std::numeric_limits<std::uint32_t>::max()));

  auto* edge = command(app_, "edge",
                       "Crossing at a screen's edge: `pause` it, until `on` again; a restart "
                       "keeps the pause");
  edge->add_option(
          "ACTION", v_.action,
          long_help_ ? "on: The pointer crosses at an edge\npause: Nothing crosses at an edge" : "")
      ->required()
      ->check(one_of({"on", "pause"}));

  auto* game = command(
      app_, "game", "Game mode: less delay for the pointer and for sound",
      "`on`: the pointer goes to the other computer up to 1000 times a second, not 250, and its "
      "sound plays from a buffer of 20 ms, not 40, which grows back by itself while the "
      "network's timing is uneven. One switch for the whole desk: every computer online whose "
      "Korvane knows it switches with this one; `korvane status` shows what each takes.");
  game->add_option("ACTION", v_.action,
                   long_help_ ? "on: Game mode\noff: The usual pace and buffer" : "")
      ->required()
      ->check(one_of({"on", "off"}));

  auto* lock = command(
      app_, "lock",
      "Lock a computer of the desk: its lock screen shows, as its own lock keys would show it. "
      "With no name, this one",
      "This locks only the one named. A paired computer locks only if it lets this one type "
      "there.");
  text(lock, "SEAT", v_.seat, "The computer, as `korvane peers` names it");

  auto* files = command(
      app_, "files", "Files and folders to a paired computer, and the transfers both ways",
      "With no action, lists the transfers. Files land on the other computer in "
      "Downloads/Korvane/<this computer's name>/, each only once its hash matched, never over a "
      "file there. A pulled cable pauses a transfer; it goes on from where it stopped.");
  auto* send = command(*files, "send",
                       "Send files and folders to a paired computer; one that is away gets them "
                       "when it is back");
  text(send, "TO", v_.peer, "The computer, as `korvane peers` lists it");
  send->add_option("PATHS", v_.paths, "The files and folders")
      ->required()
      ->check(CLI::Validator(
          [](std::string& p) -> std::string { return p.empty() ? "an empty path" : ""; }, "PATH",
          "path"));
  text(command(*files, "pause", "Pause a transfer on this side"), "ID", v_.id,
       "Its id, or the start of it, as `korvane files` lists it");
  text(command(*files, "resume",
               "Resume a transfer this side paused, or fetch files waiting from another "
               "computer's clipboard"),
       "ID", v_.id, "Its id, or the start of it");
  text(command(*files, "cancel",
               "Cancel a transfer on both computers, or take a finished one off the list"),
       "ID", v_.id, "Its id, or the start of it");

  command(app_, "report", "Write a text file to attach to a bug report, and print its path",
          "It holds the versions, `korvane status`, the paired computers, the settings and the "
          "end of korvaned's log; never this computer's key, a pairing code, or anything typed.");
  command(app_, "probe", "Inspect attached displays without writing to them");
  command(app_, "caps", "Dump each display's raw MCCS capabilities string verbatim");

  const std::string dry_run = "Resolve and print what would be written, without writing it";
  auto* give = command(app_, "give", "Hand the monitor to another machine");
  text(give, "PEER", v_.peer, "Peer name, as configured");
  give->add_flag("--dry-run", v_.dry_run, dry_run);
  monitor(give);
  auto* take = command(app_, "take", "Reclaim the monitor for this machine",
                       "Refuses when this machine is recorded as unable to take the monitor back "
                       "(`korvane config can-pull false`), and says what to do instead.");
  take->add_flag("--dry-run", v_.dry_run, dry_run);
  monitor(take);
  auto* set_input =
      command(app_, "set-input",
              "Write a raw input-source value. The escape hatch when a peer is not set up");
  code(set_input, "VCP 0x60 value, e.g. 15 for DisplayPort-1 or 17 for HDMI-1");
  set_input->add_flag("--yes", v_.yes, "Proceed without confirmation");
  monitor(set_input);
  auto* measure =
      command(app_, "measure-pull",
              "Measure whether this machine can reclaim the monitor after giving it away",
              "Disruptive: it hands the monitor to a peer and tries to take it back.");
  text(measure, "PEER", v_.peer, "Peer to hand the monitor to for the test");
  measure->add_flag("--yes", v_.yes, "Proceed without confirmation");
  monitor(measure);

  auto* config = command(app_, "config", "Inspect and edit stored configuration");
  config->require_subcommand(1);
  command(*config, "path", "Print the config file path");
  command(*config, "show", "Print the config file contents");
  auto* own = command(*config, "own-input", "Record which input this machine is plugged into");
  code(own, "VCP 0x60 value");
  monitor(own);
  auto* peer = command(*config, "peer", "Add or update a peer machine and the input it occupies");
  text(peer, "NAME", v_.name, "Peer name");
  code(peer, "VCP 0x60 value that selects that peer's input");
  monitor(peer);
  auto* verified = command(*config, "verified", "Record an input value as confirmed working");
  code(verified, "VCP 0x60 value");
  monitor(verified);
  auto* unverify = command(*config, "unverify", "Retract a value previously recorded as verified");
  code(unverify, "VCP 0x60 value to un-record");
  monitor(unverify);
  auto* forget_peer = command(*config, "forget-peer", "Remove a peer that no longer exists");
  text(forget_peer, "NAME", v_.name, "Peer name to drop");
  monitor(forget_peer);
  auto* can_pull =
      command(*config, "can-pull",
              "Record whether this machine can reclaim the monitor after giving it away",
              "Measure it with `korvane measure-pull <peer>`, then record the answer here.");
  can_pull
      ->add_option("VALUE", v_.value,
                   "true if the monitor came back when this machine asked, false if not")
      ->required()
      ->check(one_of({"true", "false"}));
  monitor(can_pull);

  auto* hotkey = command(app_, "hotkey",
                         "Print a ready-to-paste hotkey snippet, with an absolute binary path");
  text(hotkey, "PEER", v_.peer, "Peer the hotkey should hand the monitor to");
  hotkey
      ->add_option("--flavour", v_.flavour,
                   long_help_ ? "Which tool to generate for\nauto: Pick based on the current "
                                "platform\nskhd\nautohotkey\ncommand\ntriggerhappy: "
                                "triggerhappy, an evdev hotkey daemon for Linux: console, X11 or "
                                "Wayland"
                              : "Which tool to generate for")
      ->option_text("FLAVOUR")
      ->check(one_of({"auto", "skhd", "autohotkey", "command", "triggerhappy"}));

  for (CLI::App* parent : {&app_, peers, firewall, bluetooth, layout, files, config}) {
    help_command(parent);
  }
}

// Whether `args` give a flag a value ("--join=true"): flags take none.
const std::string* flag_with_value(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--") return nullptr;
    for (const auto flag : kFlags) {
      if (arg.size() > flag.size() && arg.compare(0, flag.size(), flag) == 0 &&
          arg[flag.size()] == '=') {
        return &arg;
      }
    }
  }
  return nullptr;
}

// The first word when it names no command: it is not an option, so the parser would take it
// for a missing command.
const std::string* unknown_command(const CLI::App& app, const std::vector<std::string>& args) {
  const std::string& first = args.front();
  if (first.empty() || first.front() == '-') return nullptr;
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == first) return nullptr;
  }
  return &first;
}

// Whether long help was asked for: "--help" before any "--".
bool wants_long_help(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--") return false;
    if (arg == "--help") return true;
  }
  return false;
}

template <class T>
T read_number(const std::string& word) {
  T value = 0;
  std::from_chars(word.data(), word.data() + word.size(), value);
  return value;
}

MonitorSel selector(const Values& v) {
  return MonitorSel{v.monitor};
}

template <class E>
E from_word(const std::string& word, std::initializer_list<std::pair<const char*, E>> words) {
  for (const auto& [name, value] : words) {
    if (word == name) return value;
  }
  return words.begin()->second;
}

// The words that name `app` on the command line, from "korvane" down: its usage line's start.
std::string command_path(const CLI::App& app) {
  std::string path = app.get_name();
  for (const CLI::App* up = app.get_parent(); up != nullptr; up = up->get_parent()) {
    path = up->get_name() + " " + path;
  }
  return path;
}

// The help of `app`, its usage line naming the whole command.
std::string help_of(const CLI::App& app) {
  return app.get_formatter()->make_help(&app, command_path(app), CLI::AppFormatMode::Normal);
}

// The chosen nested command of `app`, if any.
const CLI::App* chosen(const CLI::App& app) {
  auto subs = app.get_subcommands();
  return subs.empty() ? nullptr : subs.front();
}

Command convert(const CLI::App& top, const Values& v) {
  const CLI::App* c = chosen(top);
  const std::string name = c->get_name();
  const CLI::App* sub = chosen(*c);
  const std::string action = sub ? sub->get_name() : "";
  if (name == "status") return cmd::Status{};
  if (name == "pair") return cmd::Pair{v.join, v.to, v.cancel};
  if (name == "peers") {
    cmd::Peers peers;
    if (action == "forget") peers.action = cmd::Forget{v.name};
    if (action == "address") peers.action = cmd::Address{v.name, v.address};
    return peers;
  }
  if (name == "move") return cmd::Move{v.peer};
  if (name == "home") return cmd::Home{};
  if (name == "panic") return cmd::Panic{};
  if (name == "start") return cmd::Start{};
  if (name == "autostart") {
    return cmd::Autostart{
        from_word<AutostartAction>(v.action, {{"on", AutostartAction::On},
                                              {"off", AutostartAction::Off},
                                              {"status", AutostartAction::Status}})};
  }
  if (name == "firewall") {
    cmd::Firewall firewall{std::nullopt, v.unattended};
    if (action == "allow") firewall.action = cmd::Allow{};
    if (action == "remove") firewall.action = cmd::Remove{};
    return firewall;
  }
  if (name == "bluetooth") {
    cmd::Bluetooth bluetooth;
    if (action == "connect") bluetooth.action = cmd::Connect{v.device};
    if (action == "disconnect") bluetooth.action = cmd::Disconnect{v.device};
    if (action == "receiver") bluetooth.action = cmd::Receiver{v.state};
    return bluetooth;
  }
  if (name == "layout") {
    cmd::Layout layout;
    if (action == "shared") {
      cmd::Shared shared{v.name, std::nullopt};
      if (v.display) shared.display = read_number<std::uint32_t>(*v.display);
      layout.action = shared;
    }
    return layout;
  }
  if (name == "edge") {
    return cmd::Edge{
        from_word<EdgeAction>(v.action, {{"on", EdgeAction::On}, {"pause", EdgeAction::Pause}})};
  }
  if (name == "game") {
    return cmd::Game{
        from_word<GameAction>(v.action, {{"on", GameAction::On}, {"off", GameAction::Off}})};
  }
  if (name == "lock") return cmd::Lock{v.seat};
  if (name == "files") {
    cmd::Files files;
    if (action == "send") {
      cmd::Send send{v.peer, {}};
      for (const auto& p : v.paths) send.paths.emplace_back(p);
      files.action = send;
    }
    if (action == "pause") files.action = cmd::PauseFile{v.id};
    if (action == "resume") files.action = cmd::ResumeFile{v.id};
    if (action == "cancel") files.action = cmd::CancelFile{v.id};
    return files;
  }
  if (name == "report") return cmd::Report{};
  if (name == "probe") return cmd::Probe{};
  if (name == "caps") return cmd::Caps{};
  if (name == "give") return cmd::Give{v.peer, v.dry_run, selector(v)};
  if (name == "take") return cmd::Take{v.dry_run, selector(v)};
  if (name == "set-input") {
    return cmd::SetInput{read_number<std::uint8_t>(v.code), v.yes, selector(v)};
  }
  if (name == "measure-pull") return cmd::MeasurePull{v.peer, v.yes, selector(v)};
  if (name == "config") {
    const auto code = read_number<std::uint8_t>(v.code);
    cmd::Config config{cmd::Path{}};
    if (action == "show") config.action = cmd::Show{};
    if (action == "own-input") config.action = cmd::OwnInput{code, selector(v)};
    if (action == "peer") config.action = cmd::Peer{v.name, code, selector(v)};
    if (action == "verified") config.action = cmd::Verified{code, selector(v)};
    if (action == "unverify") config.action = cmd::Unverify{code, selector(v)};
    if (action == "forget-peer") config.action = cmd::ForgetPeer{v.name, selector(v)};
    if (action == "can-pull") config.action = cmd::CanPull{v.value == "true", selector(v)};
    return config;
  }
  return cmd::Hotkey{v.peer,
                     from_word<Flavour>(v.flavour, {{"auto", Flavour::Auto},
                                                    {"skhd", Flavour::Skhd},
                                                    {"autohotkey", Flavour::Autohotkey},
                                                    {"command", Flavour::Command},
                                                    {"triggerhappy", Flavour::Triggerhappy}})};
}

// The deepest command chosen on the command line.
const CLI::App* deepest(const CLI::App& app) {
  const CLI::App* at = &app;
  while (const CLI::App* next = chosen(*at)) at = next;
  return at;
}

// Prints the help the `help` command asks for: its parent's, or the named command's.
Ended print_help_command(const CLI::App& help, const Values& v) {
  // The parser's help() would show the chosen `help` command's own help instead.
  const CLI::App& parent = *help.get_parent();
  if (!v.help_topic) {
    std::cout << help_of(parent);
    return {kExitDone};
  }
  for (const CLI::App* sub : parent.get_subcommands({})) {
    if (sub->get_name() == *v.help_topic) {
      std::cout << help_of(*sub);
      return {kExitDone};
    }
  }
  std::cerr << "error: unrecognized subcommand '" << *v.help_topic << "'\n\n" << help_of(parent);
  return {kExitUsage};
}

}  // namespace

std::variant<Cli, Ended> parse_command_line(const std::vector<std::string>& args) {
  Tree tree(wants_long_help(args));
  CLI::App& app = tree.app();
  // The program with no command at all shows its help as the usage error.
  if (args.empty()) {
    std::cerr << help_of(app);
    return Ended{kExitUsage};
  }
  if (const std::string* word = unknown_command(app, args)) {
    std::cerr << "error: " << render::clean(*word) << " is not a korvane command\n\n"
              << "For more information, try '--help'.\n";
    return Ended{kExitUsage};
  }
  if (const std::string* arg = flag_with_value(args)) {
    std::cerr << "error: unexpected value in '" << *arg << "': this flag takes no value\n";
    return Ended{kExitUsage};
  }
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::cout << help_of(*deepest(app));
    return Ended{kExitDone};
  } catch (const CLI::CallForVersion&) {
    std::cout << app.version() << "\n";
    return Ended{kExitDone};
  } catch (const CLI::ParseError& e) {
    const CLI::App* at = deepest(app);
    // A command that needs a nested one shows its whole help instead of a one-line error.
    if (at != &app && at->get_name() == "config") {
      std::cerr << help_of(*at);
    } else {
      std::cerr << "error: " << e.what() << "\n\nFor more information, try '--help'.\n";
    }
    return Ended{kExitUsage};
  }
  const CLI::App* at = deepest(app);
  if (at->get_name() == "help") return print_help_command(*at, tree.values());
  return Cli{convert(app, tree.values())};
}

}  // namespace korvane
