#include "probe/monitor_input.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "kr_core/debug_text.hpp"
#include "kr_core/text_case.hpp"
#include "probe/choose.hpp"
#include "probe/monitor_config.hpp"
#include "render/clean.hpp"

namespace korvane::probe {
namespace {

using kr_ddc::config::MonitorConfig;

// How long measure-pull leaves the monitor with the peer before asking for it back.
constexpr auto kPullWait = std::chrono::seconds(6);

bool verified(const MonitorConfig& monitor, std::uint8_t value) {
  return std::find(monitor.verified_inputs.begin(), monitor.verified_inputs.end(), value) !=
         monitor.verified_inputs.end();
}

Outcome write(kr_ddc::Display& display, std::uint8_t value) {
  auto written = kr_ddc::session::write_vcp_input(display, value);
  if (!written) return failure_of(written.error());
  return std::nullopt;
}

// Chooses the display, finds its entry and the target there, and hands the monitor over.
template <class Target>
Outcome hand_over_to(const MonitorSel& sel, const kr_ddc::session::Platform& platform, bool dry_run,
                     Target target_of) {
  auto display = choose_display(sel, platform);
  if (!display) return std::move(display).error();
  auto monitor = monitor_config_for(*display);
  if (!monitor) return std::move(monitor).error();
  auto target = target_of(*monitor);
  if (!target) return Error{target.error(), {}};
  return hand_over(*display, *target, dry_run);
}

void say(const std::string& text) {
  std::cout << text << std::flush;
}

std::string guidance(const std::string& peer, std::uint8_t peer_value, std::uint8_t own_value,
                     const std::string& key) {
  return fmt::format(
      "\n"
      "korvane does not yet read back what the monitor did, so it will not guess.\n"
      "Record what you saw:\n"
      "\n"
      "  it left for {0}, then came back:\n"
      "      korvane config can-pull true\n"
      "      korvane config verified {1}\n"
      "      korvane config verified {2}\n"
      "\n"
      "  it left for {0} but did NOT come back:\n"
      "    A wrong value for this machine's input looks the same, so first make\n"
      "    sure {2} is right; `korvane probe` lists others to try. Then:\n"
      "      korvane config can-pull false\n"
      "      korvane config verified {1}\n"
      "\n"
      "  it never left at all:\n"
      "      the value {1} is wrong for {0}; try another from `korvane probe`\n"
      "\n"
      "(monitor key: {3})\n",
      peer, peer_value, own_value, key);
}

}  // namespace

kr_core::Result<HandTarget, std::string> give_target(const MonitorConfig& monitor,
                                                     const std::string& peer) {
  const std::string label = render::clean(monitor.label);
  if (monitor.peers.empty()) {
    return kr_core::Err{fmt::format(
        "no peers are configured for {}. Add one with:\n    korvane config peer {} <code>\nRun "
        "`korvane probe` to see which values are plausible.",
        label, peer)};
  }
  auto found = std::find_if(monitor.peers.begin(), monitor.peers.end(), [&](const auto& p) {
    return kr_core::equal_ignoring_ascii_case(p.name, peer);
  });
  if (found == monitor.peers.end()) {
    std::string names;
    for (const auto& p : monitor.peers) render::append_item(names, p.name);
    return kr_core::Err{fmt::format("unknown peer {} for {}. Configured peers: {}",
                                    kr_core::debug_text(peer), label, names)};
  }
  if (monitor.own_input == found->input) {
    return kr_core::Err{fmt::format(
        "peer {} is recorded on input {}, the same input as this machine.\nOne of the two is "
        "wrong. Correct it with one of:\n    korvane config own-input <code>\n    korvane config "
        "peer {} <code>\nRun `korvane probe` to see which values are plausible.",
        kr_core::debug_text(found->name), found->input, found->name)};
  }
  // Two peers on one value are named by the first, which is the one the monitor shows.
  const auto first = std::find_if(monitor.peers.begin(), monitor.peers.end(),
                                  [&](const auto& p) { return p.input == found->input; });
  return HandTarget{found->name, fmt::format("{} ({})", found->input, first->name),
                    verified(monitor, found->input), found->input};
}

kr_core::Result<HandTarget, std::string> take_target(const MonitorConfig& monitor) {
  const std::string label = render::clean(monitor.label);
  if (!monitor.own_input) {
    return kr_core::Err{fmt::format(
        "this machine's own input on {} is not known yet. Record it with:\n    korvane config "
        "own-input <code>\nRun `korvane probe` to see which values are plausible.",
        label)};
  }
  if (monitor.can_pull == false) {
    return kr_core::Err{fmt::format(
        "{} is recorded as not coming back when this machine asks for it, so nothing was "
        "written. From whichever machine has the monitor, run `korvane give <this machine>`, or "
        "press the monitor's own input button.\nA wrong value for this machine's input looks the "
        "same. To measure again:\n    korvane measure-pull <peer>",
        label)};
  }
  const std::uint8_t own = *monitor.own_input;
  return HandTarget{"this machine", fmt::format("{} (this machine)", own), verified(monitor, own),
                    own};
}

Outcome hand_over(kr_ddc::Display& display, const HandTarget& target, bool dry_run) {
  say(fmt::format("hand monitor to {} by writing input {} ({})\n", target.name, target.input_text,
                  target.verified
                      ? "verified"
                      : "UNVERIFIED - if nothing happens, this is the value to suspect"));
  if (dry_run) {
    say(fmt::format("dry run: would write value {} to VCP {:#04x}; nothing was sent\n",
                    target.value, 0x60));
    return std::nullopt;
  }
  if (auto failed = write(display, target.value)) return failed;
  say("write accepted (this is not proof the monitor obeyed)\n");
  return std::nullopt;
}

Outcome give_command(const cmd::Give& command, const kr_ddc::session::Platform& platform) {
  return hand_over_to(command.sel, platform, command.dry_run,
                      [&](const MonitorConfig& m) { return give_target(m, command.peer); });
}

Outcome take_command(const cmd::Take& command, const kr_ddc::session::Platform& platform) {
  return hand_over_to(command.sel, platform, command.dry_run,
                      [](const MonitorConfig& m) { return take_target(m); });
}

Outcome set_input_command(const cmd::SetInput& command, const kr_ddc::session::Platform& platform) {
  auto display = choose_display(command.sel, platform);
  if (!display) return std::move(display).error();
  const std::string label = shown_label(*display);
  const std::string name = kr_ddc::input_name(command.code);
  if (!command.yes) {
    return Error{fmt::format("this writes {} to {} and will change what the monitor shows.\nRe-run "
                             "with --yes once you are ready.",
                             name, label),
                 {}};
  }
  if (auto failed = write(*display, command.code)) return failed;
  say(fmt::format("{}: wrote {} (write accepted; not proof the monitor obeyed)\n", label, name));
  return std::nullopt;
}

Outcome measure_pull_command(const cmd::MeasurePull& command,
                             const kr_ddc::session::Platform& platform) {
  auto display = choose_display(command.sel, platform);
  if (!display) return std::move(display).error();
  const auto key = display->identity_key(kr_ddc::session::capabilities_of(*display));
  if (!key) return Error{unidentified_text(*display), {}};
  const std::string label = shown_label(*display);
  auto monitor = monitor_config_for(*display);
  if (!monitor) return std::move(monitor).error();
  auto target = give_target(*monitor, command.peer);
  if (!target) return Error{target.error(), {}};
  if (!monitor->own_input) {
    return Error{
        "this machine's own input is not recorded, so there would be no way back.\nSet it first "
        "with:\n    korvane config own-input <code>",
        {}};
  }
  const std::uint8_t own = *monitor->own_input;
  if (!command.yes) {
    return Error{fmt::format("this test is disruptive. It will:\n  1. hand {} to {} (write {})\n  "
                             "2. wait, then try to take it back (write {})\nIf step 2 does "
                             "nothing, press the monitor's own input button to get\nthe picture "
                             "back.\nRe-run with --yes when ready.",
                             label, command.peer, kr_ddc::input_name(target->value),
                             kr_ddc::input_name(own)),
                 {}};
  }
  say(fmt::format("handing {} to {}...\n", label, command.peer));
  if (auto failed = write(*display, target->value)) return failed;
  std::this_thread::sleep_for(kPullWait);
  say("attempting to reclaim it...\n");
  if (auto failed = write(*display, own)) {
    say(fmt::format("reclaim write failed: {}\n", one_line_text(*failed)));
  } else {
    say("reclaim write accepted (not proof the monitor obeyed)\n");
  }
  say(guidance(command.peer, target->value, own, key->text));
  return std::nullopt;
}

}  // namespace korvane::probe
