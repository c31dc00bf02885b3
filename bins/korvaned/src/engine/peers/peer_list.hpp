#pragma once
// The paired computers: the list the status and `korvane peers` show, forgetting one, the address
// it is looked for at, its pause, and every change of the roster, which waits for peers.toml.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/subsystem.hpp"
#include "kr_store/roster_writer.hpp"

namespace korvaned::engine::peers {

class PeerList final : public Subsystem, public RosterChanges {
 public:
  // `roster_tx`: the roster writer; none: the roster is kept in memory only.
  PeerList(Seats& seats, SettingsStore& settings, kr_link::Link& link, const LayoutView& layout,
           std::optional<kr_store::RosterSender> roster_tx);

  bool answer(kr_api::RequestItem& item) override;
  void fill_status(kr_api::Status& out) override;

  // Changes the roster under its write lock and, when it changed or an earlier change is not on
  // disk yet, has peers.toml written and waits for that write. Why the roster in memory is not
  // what peers.toml holds, or none when it is.
  std::optional<kr_store::RosterNotSaved> change_roster(
      const std::function<void(kr_store::Roster&)>& change) override;

  std::vector<kr_api::PeerView> views() const;

 private:
  using Answer = std::function<void(kr_api::Response)>;

  // Forgets a computer; the answer comes once the portals that led to it are out of the file.
  void forget(const std::string& name, Answer answer);
  std::variant<kr_api::Response, SettingsSave> forget_turn(const std::string& text,
                                                           const Answer& answer);
  kr_api::Response address(const kr_api::Request::PeerAddress& request);
  void pause(const kr_api::Request::SeatPause& request, Answer answer);

  Seats& seats_;
  SettingsStore& settings_;
  kr_link::Link& link_;
  const LayoutView& layout_;
  std::optional<kr_store::RosterSender> roster_tx_;
  // Roster changes held in memory only, as their save failed: whether one is pending, and the
  // computers forgotten meanwhile, which a later successful save forgets for good.
  struct Unsaved {
    bool pending = false;
    std::vector<std::string> forgotten;
  } unsaved_;
};

}  // namespace korvaned::engine::peers
