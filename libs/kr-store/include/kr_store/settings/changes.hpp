#pragma once

// The setting changes of the program. Each takes the settings file's path, reads the file
// afresh under the settings lock, changes one value in what it read, and saves it by editing
// the file's lines (update, in edit.hpp). None checks the values it is given: the request
// handlers do. On success each hands back the note of a damaged file it moved aside, if any.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kr_core/id.hpp"
#include "kr_core/listen.hpp"
#include "kr_core/result.hpp"
#include "kr_core/travel.hpp"
#include "kr_store/settings/edit.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_store/store_error.hpp"

namespace kr_store::settings {

using kr_core::id::SeatName;

// What a saved layout changes; every absent member leaves its setting alone.
struct LayoutChange {
  // A position sets the seat's place on the desk; none removes it.
  std::map<SeatName, std::optional<DeskPoint>> seats;
  std::optional<std::uint32_t> push_px;
  std::optional<std::uint32_t> corner_px;
  std::optional<std::vector<Portal>> portals;
  std::optional<std::set<SeatName>> apart;
};

// The inline-table text of one portal end:
// "{ seat = "a", display = 1, side = "left", model = "m", span = [0, 100] }".
std::string portal_end_text(const PortalEnd& end);

kr_core::Result<Saved, StoreError> set_layout(const std::filesystem::path& path,
                                              const LayoutChange& change);

kr_core::Result<Saved, StoreError> set_pointer_locate(const std::filesystem::path& path, bool on);
// The whole new list of computers the next-computer chord passes by.
kr_core::Result<Saved, StoreError> set_seat_paused(const std::filesystem::path& path,
                                                   const std::vector<SeatName>& names);
// Stores keyboard, mouse, mic and monitor of a travel request; its sound is not stored here.
kr_core::Result<Saved, StoreError> set_travel(const std::filesystem::path& path,
                                              const kr_core::Travel& travel);
// Replaces the whole [aliases] section.
kr_core::Result<Saved, StoreError> set_aliases(const std::filesystem::path& path,
                                               const Aliases& aliases);
// Stores game mode with the wall-clock time it was set at.
kr_core::Result<Saved, StoreError> set_game_mode(const std::filesystem::path& path, bool on,
                                                 std::uint64_t at);
// Stores where the desk listens with the wall-clock time it was chosen at (0: no time, and no
// `listen_at` key). Clearing the choice also turns `follow` on and forgets `seat`.
kr_core::Result<Saved, StoreError> set_listen(const std::filesystem::path& path,
                                              const std::optional<kr_core::ListenChoice>& choice,
                                              std::uint64_t at);
kr_core::Result<Saved, StoreError> set_layout_pause(const std::filesystem::path& path, bool on);
kr_core::Result<Saved, StoreError> set_peer_sound(const std::filesystem::path& path,
                                                  const SeatName& name, bool muted,
                                                  std::uint8_t volume);
kr_core::Result<Saved, StoreError> set_bluetooth_receiver(const std::filesystem::path& path,
                                                          bool on);
// With a mark, sets the computer's shared-display mark; without, removes it.
kr_core::Result<Saved, StoreError> set_layout_shared(const std::filesystem::path& path,
                                                     const SeatName& name,
                                                     const std::optional<SharedMark>& mark);
kr_core::Result<Saved, StoreError> set_sound_follows(const std::filesystem::path& path,
                                                     SoundFollowMode mode);
kr_core::Result<Saved, StoreError> set_clipboard_follow(const std::filesystem::path& path, bool on);
kr_core::Result<Saved, StoreError> set_audio_mic(const std::filesystem::path& path, bool on);

// Moves the shared monitor's display key to `key`, only when the file reads and already names
// another display; none when nothing was changed (the file missing or not reading, no display
// set, or the same key). The first look is taken without the lock.
kr_core::Result<std::optional<Saved>, StoreError> set_monitor_display(
    const std::filesystem::path& path, const std::string& key);

// What a travel request means for [audio] listen: unchanged, or its new value.
struct ListenUpdate {
  bool changed = false;
  std::optional<kr_core::ListenChoice> listen;  // the new value when changed; none clears it
  bool operator==(const ListenUpdate&) const = default;
};

// With sound going along, a listen choice of own or bluetooth gives way to the computer named
// by `seat` (or none); without it, a choice of a computer (or none) becomes own.
ListenUpdate listen_from_request(const AudioSettings& audio, bool sound);

}  // namespace kr_store::settings
