#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "kr_core/debug_text.hpp"
#include "kr_core/text_case.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/settings/changes.hpp"
#include "panel/panel.hpp"

namespace korvaned::panel {
namespace {

using kr_ddc::Answers;
using kr_ddc::Backend;
using kr_ddc::Capabilities;
using kr_ddc::Display;
using kr_ddc::IdentityKey;
using kr_ddc::config::KeySource;

constexpr std::string_view kNoDisplays =
    "No DDC-capable displays found.\n\nThis is not the same as having no monitor attached.\n\n"
    "Likely causes:\n\n  * The display is asleep or the screen is locked. DDC enumeration returns\n"
    "    nothing while a panel is dark, even though the OS still lists it.\n"
    "    Wake the display and try again.\n"
    "  * The monitor has no DDC-capable input on this connection.\n";
// Texts that send the user to where the monitor is picked.
constexpr std::string_view kUnpickedSuffix = " (Settings, Monitor)";

bool caps_held(const Display& d) {
  return d.capabilities.state == Capabilities::State::Read;
}

void read_capabilities_once(Display& d) {
  if (d.capabilities.state != Capabilities::State::NotRead) return;
  auto read = kr_ddc::session::read_capabilities(d);
  if (read) {
    d.capabilities = {Capabilities::State::Read, std::move(*read)};
  } else {
    d.capabilities.state = Capabilities::State::ReadFailed;
  }
}

std::optional<IdentityKey> key_of(const Display& d) {
  return d.identity_key(caps_held(d) ? std::optional<std::string>(d.capabilities.bytes)
                                     : std::nullopt);
}

// A key from the EDID or a serial, which a capabilities string cannot give.
bool has_panel_key(const Display& d) {
  auto k = d.identity_key();
  return k && k->source != KeySource::CapabilitiesFingerprint;
}

enum class Responds : std::uint8_t { Yes, No, Unknown };

Responds responds(const Display& d) {
  if (caps_held(d) || d.answers == Answers::Yes) return Responds::Yes;
  if (d.answers == Answers::No) return Responds::No;
  return d.capabilities.state == Capabilities::State::ReadFailed ? Responds::No : Responds::Unknown;
}

void ask_input(Display& d) {
  d.answers = kr_ddc::session::read_vcp(d, 0x60) ? Answers::Yes : Answers::No;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return low(x) == low(y); });
}

// Moves the monitor's settings from its "caps:" key to the panel's identity, in the monitor
// configuration and the settings file; the error text when a step fails.
std::optional<std::string> move_settings(PanelState& state, const std::string& old_key,
                                         const KeyMove& move) {
  const auto& file = state.env.config_file;
  auto loaded = file ? kr_ddc::config::Config::load_from(*file) : kr_ddc::config::Config::load();
  if (!loaded) return loaded.error().full();
  if (!loaded->move_key(old_key, move.key, move.source, move.label)) return std::nullopt;
  auto saved = file ? loaded->save_to(*file) : loaded->save();
  if (!saved) return saved.error().full();
  if (state.settings_path) {
    auto set = kr_store::settings::set_monitor_display(*state.settings_path, move.key);
    if (!set) return set.error().message();
  }
  kr_rt::log::info(kTarget, fmt::format("the monitor's settings moved from {}, the key of its "
                                        "capabilities, to its panel's identity, {}",
                                        old_key, move.key));
  state.key = move.key;
  state.key_move = move;
  return std::nullopt;
}

}  // namespace

kr_core::Result<Display*, std::string> find_monitor(PanelState& state) {
  if (!state.key) return kr_core::Err{std::string("no monitor is set up on this computer")};
  if (state.session) return &*state.session;
  std::vector<Display> displays = kr_ddc::session::enumerate(state.env.platform);
  if (displays.empty()) return kr_core::Err{std::string(kNoDisplays)};

  const std::string key = *state.key;
  const std::string lower = kr_core::lower_case(key);
  const bool caps_key = key.compare(0, 5, "caps:") == 0;
  const bool caps_like = std::all_of(lower.begin(), lower.end(), [](char c) {
    return std::string_view("caps:0123456789abcdef").find(c) != std::string_view::npos;
  });

  for (auto& d : displays) {
    if (caps_key || (!d.identity_key() && caps_like)) read_capabilities_once(d);
  }

  std::vector<bool> matched(displays.size(), false);
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const Display& d = displays[i];
    if (auto k = key_of(d)) {
      if (kr_core::lower_case(k->text).find(lower) != std::string::npos ||
          kr_ddc::config::keys_match(k->text, key)) {
        matched[i] = true;
      }
    }
    if (kr_core::lower_case(d.listing_label()).find(lower) != std::string::npos) matched[i] = true;
    if (caps_key && caps_held(d) && !d.capabilities.bytes.empty() && key.size() == 21 &&
        ascii_iequal(std::string_view(key).substr(5),
                     kr_ddc::capabilities_fingerprint(d.capabilities.bytes))) {
      matched[i] = true;
    }
  }

  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (matched[i] && !has_panel_key(displays[i])) read_capabilities_once(displays[i]);
  }
  bool caps_only_match = false;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (matched[i] && !displays[i].identity_key() && caps_held(displays[i])) caps_only_match = true;
  }
  if (caps_only_match) {
    for (auto& d : displays) {
      if (has_panel_key(d)) read_capabilities_once(d);
    }
  }

  std::vector<std::optional<IdentityKey>> keys;
  for (const auto& d : displays) keys.push_back(key_of(d));

  // The same monitor seen through the Windows API and another channel.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t a = 0; a < displays.size(); ++a) {
    if (displays[a].backend != Backend::Winapi || !keys[a] ||
        keys[a]->source == KeySource::CapabilitiesFingerprint) {
      continue;
    }
    for (std::size_t b = 0; b < displays.size(); ++b) {
      if (displays[b].backend == Backend::Winapi || !keys[b] ||
          keys[b]->source == KeySource::CapabilitiesFingerprint) {
        continue;
      }
      if (kr_ddc::config::keys_match(keys[a]->text, keys[b]->text)) pairs.emplace_back(a, b);
    }
  }
  for (auto [a, b] : pairs) {
    if (!matched[a] && !matched[b]) continue;
    Display& da = displays[a];
    Display& db = displays[b];
    if (db.capabilities.state == Capabilities::State::NotRead && db.answers == Answers::Unknown) {
      ask_input(db);
    }
    if (caps_held(db) || db.answers == Answers::Yes) continue;
    if (da.capabilities.state == Capabilities::State::NotRead && da.answers == Answers::Unknown) {
      ask_input(da);
    }
  }

  std::vector<bool> kept(displays.size(), true);
  for (auto [a, b] : pairs) {
    const Responds ra = responds(displays[a]);
    const Responds rb = responds(displays[b]);
    if (ra != Responds::Yes) {
      kept[a] = false;
    } else if (rb == Responds::No) {
      kept[b] = false;
    } else {
      kept[a] = false;
    }
  }
  for (std::size_t m = 0; m < displays.size(); ++m) {
    const Display& dm = displays[m];
    if (!caps_held(dm) || dm.capabilities.bytes.empty()) continue;
    if (keys[m] && keys[m]->source != KeySource::CapabilitiesFingerprint) continue;
    for (std::size_t o = 0; o < displays.size(); ++o) {
      if (o != m && keys[o] && keys[o]->source != KeySource::CapabilitiesFingerprint &&
          caps_held(displays[o]) && displays[o].capabilities.bytes == dm.capabilities.bytes) {
        kept[m] = false;
      }
    }
  }

  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (matched[i] && kept[i]) candidates.push_back(i);
  }
  if (candidates.empty()) {
    return kr_core::Err{fmt::format("no display that answers over DDC/CI now matches {}{}",
                                    kr_core::debug_text(key), kUnpickedSuffix)};
  }
  if (candidates.size() > 1) {
    std::string lines;
    for (auto i : candidates) {
      if (!lines.empty()) lines += '\n';
      lines += fmt::format("  {}  {}", keys[i] ? keys[i]->text : std::string("no-key"),
                           displays[i].listing_label());
    }
    return kr_core::Err{
        fmt::format("{} displays match:\n{}{}", candidates.size(), lines, kUnpickedSuffix)};
  }

  const std::size_t chosen = candidates.front();
  if (ascii_iequal(std::string_view(key).substr(0, std::min<std::size_t>(5, key.size())),
                   "caps:") &&
      keys[chosen] && keys[chosen]->source != KeySource::CapabilitiesFingerprint) {
    const KeyMove move{keys[chosen]->text, keys[chosen]->source, displays[chosen].listing_label()};
    if (auto failed = move_settings(state, key, move)) {
      kr_rt::log::warn(kTarget,
                       fmt::format("the monitor's settings could not move from {} to its panel's "
                                   "identity, {}: {}",
                                   key, move.key, *failed));
    }
  }
  state.session.reset();
  state.session.emplace(std::move(displays[chosen]));
  state.verified = false;
  return &*state.session;
}

}  // namespace korvaned::panel
