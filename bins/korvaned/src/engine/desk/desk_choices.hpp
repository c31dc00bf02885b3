#pragma once
// The desk-wide choices: game mode, the aliases and where the desk listens. Each is set here or
// told by another computer, carries the wall-clock time it was made at so that the newest wins
// on every computer, and is saved in korvaned.toml.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/desk/told_saves.hpp"
#include "engine/requests/done.hpp"
#include "engine/subsystem.hpp"
#include "engine/words.hpp"
#include "kr_api/response.hpp"
#include "kr_core/listen.hpp"
#include "kr_rt/wall_clock.hpp"

namespace korvaned::engine {
struct SeatEntry;
}
namespace kr_store::settings {
struct Aliases;
}

namespace korvaned::engine::desk {

// The time a new listen choice carries: after the stored one while that is at most a day ahead
// of `now`, so that every change is newer than the last.
std::uint64_t listen_time(std::uint64_t now, std::uint64_t stored);

// Game mode, the aliases and where the desk listens: their requests, what other computers tell
// of them, what a computer that comes up is told, and the writes of what others told.
class DeskChoices final : public Subsystem, public ListenChoices {
 public:
  DeskChoices(Identity& who, Seats& seats, SettingsStore& settings, LinkSender& link,
              const DeskNames& desk_names, std::shared_ptr<const kr_rt::WallClock> wall);
  // The sound that follows the desk-wide choices; the engine hands it once the sound part exists.
  void follow_sound(SoundFollow& sound) { sound_follow_ = &sound; }

  bool on_peer_message(const kr_core::id::SeatId& sender,
                       const kr_core::msg::ControlMessage& message) override;
  void step(std::uint64_t now) override;
  std::optional<std::uint64_t> deadline() const override;
  bool answer(kr_api::RequestItem& item) override;
  void fill_status(kr_api::Status& out) override;

  // The engine's link code: a computer that came up is told the desk's aliases, game mode and
  // where the desk listens, each when it takes them.
  void peer_up(const kr_core::id::SeatId& peer, const SeatEntry& entry);
  // At stop: the choices others told that wait are written, and the counted lines said.
  void save_all(std::uint64_t now);
  // A new listen choice asked for here: saved first, then told; the answer, once saved, says
  // where the desk listens now.
  void set_listen(const std::optional<kr_core::ListenChoice>& choice,
                  const requests::Answer& answer) override;

 private:
  std::uint64_t wall_ms() const { return wall_->wall_ms(); }

  // The requests: each answers once its change is saved, or with why not.
  void game(bool on, const requests::Answer& answer);
  // The alias asked for, at its save's turn: the save, or none when it answered at once.
  std::optional<SettingsSave> alias(const kr_api::Request::Alias& request,
                                    const requests::Answer& answer);
  void listen(const kr_api::Request::Listen& request, const requests::Answer& answer);
  // Game mode in memory only, with what follows from its change.
  void apply_game_mode(std::uint64_t at, bool on);
  void tell_game(const kr_core::id::SeatId& to, std::uint64_t at, bool on);
  void tell_game_all(std::uint64_t at, bool on, const std::optional<kr_core::id::SeatId>& except);
  void tell_aliases(const kr_core::id::SeatId& to, const kr_store::settings::Aliases& aliases);
  void tell_aliases_all(const kr_store::settings::Aliases& aliases,
                        const std::optional<kr_core::id::SeatId>& except);
  // Where the desk listens, with the wall-clock time it was chosen at, in memory only. Only
  // computers that take the choice and may have this computer's sound are told.
  void apply_listen(const std::optional<kr_core::ListenChoice>& choice, std::uint64_t at);
  void tell_listen(const kr_core::id::SeatId& to,
                   const std::optional<kr_core::ListenChoice>& choice, std::uint64_t at);
  void tell_listen_all(const std::optional<kr_core::ListenChoice>& choice, std::uint64_t at,
                       const std::optional<kr_core::id::SeatId>& except);
  std::vector<kr_core::id::SeatId> listen_recipients(
      const std::optional<kr_core::id::SeatId>& except) const;
  // The choice here with its time, a time more than a day ahead counted as none.
  kr_core::ListenState local_listen() const;

  void on_aliases(const kr_core::id::SeatId& sender, const kr_core::msg::Aliases& told);
  void on_game(const kr_core::id::SeatId& sender, const kr_core::msg::Game& told);
  void on_listen(const kr_core::id::SeatId& sender, const kr_core::msg::Listen& told);
  // Desk choices told by other computers: written when due (`all`: at stop), their lines
  // collapsed.
  void save_told(std::uint64_t now, bool all);

  Identity& who_;
  Seats& seats_;
  SettingsStore& settings_;
  LinkSender& link_;
  const DeskNames& desk_names_;
  SoundFollow* sound_follow_ = nullptr;
  std::shared_ptr<const kr_rt::WallClock> wall_;
  ToldSaves told_;
};

}  // namespace korvaned::engine::desk
