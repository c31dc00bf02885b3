#include "kr_store/settings/changes.hpp"

#include <fmt/format.h>

#include "kr_store/read_text.hpp"
#include "kr_store/toml_out.hpp"
#include "settings/toml_doc.hpp"

namespace kr_store::settings {
namespace {

using kr_core::ListenChoice;

std::string bool_text(bool v) {
  return v ? "true" : "false";
}
std::string str_text(std::string_view v) {
  return toml_out::string_value(v);
}

std::string names_text(const auto& names) {
  std::vector<std::string> elements;
  for (const auto& n : names) elements.push_back(str_text(n.view()));
  return doc::inline_array(elements);
}

std::string mark_text(const SharedMark& mark) {
  std::vector<std::pair<std::string, std::string>> pairs = {{"id", std::to_string(mark.id)}};
  if (mark.model) pairs.emplace_back("model", str_text(*mark.model));
  return doc::inline_table(pairs);
}

// A change of one key of one section.
kr_core::Result<Saved, StoreError> set_one(const std::filesystem::path& path,
                                           std::function<void(Settings&)> apply,
                                           std::string section, std::string key,
                                           std::string value) {
  return update(path, [&](Settings& s) {
    apply(s);
    return SettingsEdits{{section, {{key, value}}}};
  });
}

}  // namespace

std::string portal_end_text(const PortalEnd& end) {
  return fmt::format("{{ seat = {}, display = {}, side = {}{}, span = [{}, {}] }}",
                     str_text(end.seat.view()), end.display,
                     str_text(kr_core::layout::side_word(end.side)),
                     end.model ? ", model = " + str_text(*end.model) : std::string(),
                     end.span.start, end.span.end);
}

kr_core::Result<Saved, StoreError> set_layout(const std::filesystem::path& path,
                                              const LayoutChange& change) {
  return update(path, [&](Settings& s) {
    LayoutSettings& layout = s.layout;
    if (change.portals) layout.portals = *change.portals;
    if (change.apart) layout.apart = *change.apart;
    if (change.push_px) layout.push_px = *change.push_px;
    if (change.corner_px) layout.corner_px = *change.corner_px;
    for (const auto& [name, place] : change.seats) {
      if (place) {
        layout.seats.insert_or_assign(name, *place);
      } else {
        layout.seats.erase(name);
      }
    }

    SectionEdit main{"layout", {}};
    if (change.portals) {
      std::optional<std::string> value;
      if (!change.portals->empty()) {
        std::vector<std::string> portals;
        for (const auto& p : *change.portals) {
          portals.push_back(
              fmt::format("{{ a = {}, b = {} }}", portal_end_text(p.a), portal_end_text(p.b)));
        }
        value = doc::inline_array(portals);
      }
      main.edits.push_back({"portals", value});
    }
    if (change.apart) {
      std::optional<std::string> value;
      if (!change.apart->empty()) value = names_text(*change.apart);
      main.edits.push_back({"apart", value});
    }
    if (change.push_px) main.edits.push_back({"push_px", std::to_string(*change.push_px)});
    if (change.corner_px) main.edits.push_back({"corner_px", std::to_string(*change.corner_px)});

    SectionEdit seats{"layout.seats", {}};
    for (const auto& [name, place] : change.seats) {
      std::optional<std::string> value;
      if (place) value = fmt::format("[{}, {}]", place->x, place->y);
      seats.edits.push_back({name.str(), value});
    }

    SettingsEdits edits;
    if (!main.edits.empty()) edits.push_back(std::move(main));
    if (!seats.edits.empty()) edits.push_back(std::move(seats));
    return edits;
  });
}

kr_core::Result<Saved, StoreError> set_pointer_locate(const std::filesystem::path& path, bool on) {
  return set_one(
      path, [&](Settings& s) { s.pointer.locate = on; }, "pointer", "locate", bool_text(on));
}

kr_core::Result<Saved, StoreError> set_seat_paused(const std::filesystem::path& path,
                                                   const std::vector<SeatName>& names) {
  return set_one(
      path, [&](Settings& s) { s.keys.paused = names; }, "keys", "paused", names_text(names));
}

kr_core::Result<Saved, StoreError> set_travel(const std::filesystem::path& path,
                                              const kr_core::Travel& travel) {
  const bool keyboard = travel.keyboard;
  const bool mouse = travel.mouse;
  const bool mic = travel.mic;
  const bool monitor = travel.monitor;
  return update(path, [&](Settings& s) {
    s.travel.keyboard = keyboard;
    s.travel.mouse = mouse;
    s.audio.mic = mic;
    s.monitor.follow = monitor;
    return SettingsEdits{
        {"travel", {{"keyboard", bool_text(keyboard)}, {"mouse", bool_text(mouse)}}},
        {"audio", {{"mic", bool_text(mic)}}},
        {"monitor", {{"follow", bool_text(monitor)}}},
    };
  });
}

kr_core::Result<Saved, StoreError> set_aliases(const std::filesystem::path& path,
                                               const Aliases& aliases) {
  return update(path, [&](Settings& s) {
    const Aliases stored = std::exchange(s.aliases, aliases);
    SettingsEdits edits;
    std::optional<std::string> at;
    if (aliases.at != 0) at = std::to_string(aliases.at);
    edits.push_back({"aliases", {{"at", at}}});

    // One edit per name whose alias changed, in name order.
    std::set<SeatName> names;
    for (const auto& [name, alias] : stored.seats) names.insert(name);
    for (const auto& [name, alias] : aliases.seats) names.insert(name);
    SectionEdit seats{"aliases.seats", {}};
    for (const auto& name : names) {
      const auto now = aliases.seats.find(name);
      const auto before = stored.seats.find(name);
      if (now == aliases.seats.end()) {
        seats.edits.push_back({name.str(), std::nullopt});
      } else if (before == stored.seats.end() || before->second != now->second) {
        seats.edits.push_back({name.str(), str_text(now->second)});
      }
    }
    if (!seats.edits.empty()) edits.push_back(std::move(seats));
    return edits;
  });
}

kr_core::Result<Saved, StoreError> set_game_mode(const std::filesystem::path& path, bool on,
                                                 std::uint64_t at) {
  return update(path, [&](Settings& s) {
    s.game.mode = on;
    s.game.mode_at = at;
    return SettingsEdits{{"game", {{"mode", bool_text(on)}, {"mode_at", std::to_string(at)}}}};
  });
}

kr_core::Result<Saved, StoreError> set_listen(const std::filesystem::path& path,
                                              const std::optional<ListenChoice>& choice,
                                              std::uint64_t at) {
  return update(path, [&](Settings& s) {
    s.audio.listen = choice;
    s.audio.listen_at = at;
    std::optional<std::string> listen_text;
    if (choice) listen_text = str_text(choice->to_text());
    std::optional<std::string> at_text;
    if (at != 0) at_text = std::to_string(at);
    std::vector<KeyEdit> edits = {{"listen", listen_text}, {"listen_at", at_text}};
    if (!choice) {
      s.audio.follow = true;
      s.audio.seat.reset();
      edits.push_back({"follow", bool_text(true)});
      edits.push_back({"seat", std::nullopt});
    }
    return SettingsEdits{{"audio", std::move(edits)}};
  });
}

kr_core::Result<Saved, StoreError> set_layout_pause(const std::filesystem::path& path, bool on) {
  return set_one(
      path, [&](Settings& s) { s.layout.pause = on; }, "layout", "pause", bool_text(on));
}

kr_core::Result<Saved, StoreError> set_peer_sound(const std::filesystem::path& path,
                                                  const SeatName& name, bool muted,
                                                  std::uint8_t volume) {
  return update(path, [&](Settings& s) {
    s.audio.peers.insert_or_assign(name, PeerSound{volume, muted});
    return SettingsEdits{{"audio.peers." + name.str(),
                          {{"volume", std::to_string(volume)}, {"muted", bool_text(muted)}}}};
  });
}

kr_core::Result<Saved, StoreError> set_bluetooth_receiver(const std::filesystem::path& path,
                                                          bool on) {
  return set_one(
      path, [&](Settings& s) { s.bluetooth.receiver = on; }, "bluetooth", "receiver",
      bool_text(on));
}

kr_core::Result<Saved, StoreError> set_layout_shared(const std::filesystem::path& path,
                                                     const SeatName& name,
                                                     const std::optional<SharedMark>& mark) {
  return update(path, [&](Settings& s) {
    std::optional<std::string> value;
    if (mark) {
      s.layout.shared.insert_or_assign(name, *mark);
      value = mark_text(*mark);
    } else {
      s.layout.shared.erase(name);
    }
    return SettingsEdits{{"layout.shared", {{name.str(), value}}}};
  });
}

kr_core::Result<Saved, StoreError> set_sound_follows(const std::filesystem::path& path,
                                                     SoundFollowMode mode) {
  return set_one(
      path, [&](Settings& s) { s.audio.sound_follows = mode; }, "audio", "sound_follows",
      str_text(sound_follows_name(mode)));
}

kr_core::Result<Saved, StoreError> set_clipboard_follow(const std::filesystem::path& path,
                                                        bool on) {
  return set_one(
      path, [&](Settings& s) { s.clipboard.follow = on; }, "clipboard", "follow", bool_text(on));
}

kr_core::Result<Saved, StoreError> set_audio_mic(const std::filesystem::path& path, bool on) {
  return set_one(
      path, [&](Settings& s) { s.audio.mic = on; }, "audio", "mic", bool_text(on));
}

kr_core::Result<std::optional<Saved>, StoreError> set_monitor_display(
    const std::filesystem::path& path, const std::string& key) {
  auto text = kr_store::read_text(path);
  if (!text.ok()) return kr_core::Err{std::move(text).error()};
  if (!text.value()) return std::optional<Saved>();
  auto current = parse(*text.value());
  if (!current.ok()) return std::optional<Saved>();
  const auto& display = current.value().monitor.display;
  if (!display || *display == key) return std::optional<Saved>();

  auto saved = set_one(
      path, [&](Settings& s) { s.monitor.display = key; }, "monitor", "display", str_text(key));
  if (!saved.ok()) return kr_core::Err{std::move(saved).error()};
  return std::optional<Saved>(std::move(saved).value());
}

ListenUpdate listen_from_request(const AudioSettings& audio, bool sound) {
  const std::optional<ListenChoice> running = audio.listen_choice();
  const bool to_a_computer = !running || running->kind() == ListenChoice::Kind::Seat;
  if (sound) {
    if (to_a_computer) return {};
    if (audio.seat) return {true, ListenChoice::seat(*audio.seat)};
    return {true, std::nullopt};
  }
  if (!to_a_computer) return {};
  return {true, ListenChoice::own()};
}

}  // namespace kr_store::settings
