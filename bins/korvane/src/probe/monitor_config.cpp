#include "probe/monitor_config.hpp"

#include <fmt/format.h>

#include <iostream>

#include "kr_store/read_text.hpp"
#include "probe/choose.hpp"
#include "render/clean.hpp"

namespace korvane::probe {
namespace {

using kr_ddc::config::Config;
using kr_ddc::config::MonitorConfig;

Outcome show() {
  auto path = kr_ddc::config::config_path();
  if (!path) return failure_of(path.error());
  auto text = kr_store::read_text(*path);
  if (!text) return Error{text.error().message(), {}};
  if (!*text) {
    std::cout << "No config yet at " << path->string() << "\n"
              << "It is created the first time you record something.\n"
              << std::flush;
    return std::nullopt;
  }
  std::cout << **text << std::flush;
  return std::nullopt;
}

// The edit of one command on the display's entry; the refusal text when it changes nothing.
using Edit = std::function<kr_core::Result<std::string, std::string>(MonitorConfig& monitor,
                                                                     const std::string& label)>;

// Chooses the display, files the edit under its key and label, and saves.
Outcome edit(const MonitorSel& sel, const kr_ddc::session::Platform& platform, const Edit& apply) {
  auto display = choose_display(sel, platform);
  if (!display) return std::move(display).error();
  auto config = Config::load();
  if (!config) return failure_of(config.error());
  auto key = display_key(*display, config->monitors);
  if (!key) return Error{key.error(), {}};
  auto& monitor =
      MonitorConfig::touch(config->monitors, key->text, key->source, display->listing_label());
  auto said = apply(monitor, shown_label(*display));
  if (!said) return Error{said.error(), {}};
  auto saved = config->save();
  if (!saved) return failure_of(saved.error());
  std::cout << *said << "saved to " << saved->string() << "\n" << std::flush;
  return std::nullopt;
}

std::string peer_names(const MonitorConfig& monitor) {
  std::string names;
  for (const auto& p : monitor.peers) render::append_item(names, p.name);
  return names.empty() ? "none" : names;
}

Edit edit_of(const cmd::ConfigAction& action) {
  using Said = kr_core::Result<std::string, std::string>;
  return std::visit(
      [](const auto& a) -> Edit {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, cmd::OwnInput>) {
          return [code = a.code](MonitorConfig& m, const std::string& label) -> Said {
            m.own_input = code;
            m.own_confirmed = true;
            return fmt::format("{}: this machine is on input {}\n", label, code);
          };
        } else if constexpr (std::is_same_v<A, cmd::Peer>) {
          return
              [name = a.name, code = a.code](MonitorConfig& m, const std::string& label) -> Said {
                m.set_peer(name, code);
                return fmt::format("{}: peer {} is on input {}\n", label, name, code);
              };
        } else if constexpr (std::is_same_v<A, cmd::Verified>) {
          return [code = a.code](MonitorConfig& m, const std::string& label) -> Said {
            m.mark_verified(code);
            return fmt::format("{}: {} recorded as confirmed working\n", label,
                               kr_ddc::input_name(code));
          };
        } else if constexpr (std::is_same_v<A, cmd::Unverify>) {
          return [code = a.code](MonitorConfig& m, const std::string& label) -> Said {
            if (!m.unverify(code)) {
              return kr_core::Err{fmt::format("{} was not recorded as verified on {}",
                                              kr_ddc::input_name(code), label)};
            }
            return fmt::format("{}: {} no longer recorded as verified\n", label,
                               kr_ddc::input_name(code));
          };
        } else if constexpr (std::is_same_v<A, cmd::ForgetPeer>) {
          return [name = a.name](MonitorConfig& m, const std::string& label) -> Said {
            const std::string known = peer_names(m);
            if (!m.forget_peer(name)) {
              return kr_core::Err{
                  fmt::format("no peer named {} on {}. Known: {}", name, label, known)};
            }
            return fmt::format("{}: forgot peer {}\n", label, name);
          };
        } else if constexpr (std::is_same_v<A, cmd::CanPull>) {
          return [value = a.value](MonitorConfig& m, const std::string& label) -> Said {
            m.can_pull = value;
            if (value) return fmt::format("{}: can reclaim the monitor itself\n", label);
            return fmt::format(
                "{}: recorded that this machine cannot take the monitor back.\n`korvane take` "
                "will now refuse and say so.\n",
                label);
          };
        } else {
          return {};
        }
      },
      action);
}

const MonitorSel* selection_of(const cmd::ConfigAction& action) {
  return std::visit(
      [](const auto& a) -> const MonitorSel* {
        if constexpr (requires { a.sel; }) {
          return &a.sel;
        } else {
          return nullptr;
        }
      },
      action);
}

}  // namespace

std::string unidentified_text(const kr_ddc::Display& display) {
  return fmt::format(
      "cannot identify {} well enough to store config against it: the backend exposed no panel "
      "identity and the display returned no capabilities string. Run `korvane probe` for the "
      "details.",
      shown_label(display));
}

kr_core::Result<kr_ddc::IdentityKey, std::string> display_key(
    kr_ddc::Display& display, const std::vector<MonitorConfig>& monitors) {
  const auto identity = display.identity_key(kr_ddc::session::capabilities_of(display));
  if (!identity) return kr_core::Err{unidentified_text(display)};
  if (kr_ddc::config::monitor_for_key(monitors, identity->text)) return *identity;
  // A monitor first filed by its capabilities string is still found after its EDID shows up.
  kr_ddc::session::ensure_capabilities(display);
  const auto caps = kr_ddc::session::capabilities_of(display);
  if (caps && !caps->empty()) {
    const std::string fingerprint = "caps:" + kr_ddc::capabilities_fingerprint(*caps);
    if (kr_ddc::config::monitor_for_key(monitors, fingerprint)) {
      return kr_ddc::IdentityKey{fingerprint, kr_ddc::config::KeySource::CapabilitiesFingerprint};
    }
  }
  return *identity;
}

kr_core::Result<MonitorConfig, Failure> monitor_config_for(kr_ddc::Display& display) {
  auto config = Config::load();
  if (!config) return kr_core::Err{failure_of(config.error())};
  auto key = display_key(display, config->monitors);
  if (!key) return kr_core::Err{Failure(Error{key.error(), {}})};
  if (const auto* m = kr_ddc::config::monitor_for_key(config->monitors, key->text)) return *m;
  return kr_core::Err{Failure(Error{
      fmt::format("no configuration for {} (key {}). Set it up with:\n    korvane config "
                  "own-input <code>\n    korvane config peer <name> <code>\nRun `korvane probe` "
                  "to see which values are plausible.",
                  shown_label(display), key->text),
      {}})};
}

Outcome config_command(const cmd::Config& command, const kr_ddc::session::Platform& platform) {
  if (std::holds_alternative<cmd::Path>(command.action)) {
    auto path = kr_ddc::config::config_path();
    if (!path) return failure_of(path.error());
    std::cout << path->string() << "\n" << std::flush;
    return std::nullopt;
  }
  if (std::holds_alternative<cmd::Show>(command.action)) return show();
  return edit(*selection_of(command.action), platform, edit_of(command.action));
}

}  // namespace korvane::probe
