#pragma once
// Pairing: the window this computer opens, joining another computer's, the check code both
// screens show and what the link says of it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/pairing/pairing_state.hpp"
#include "engine/subsystem.hpp"
#include "kr_rt/oneshot_fwd.hpp"

namespace korvaned::engine::pairing {

// Opens and closes this computer's pairing window, joins another computer's, and keeps the
// computer that proved the code until its check code is confirmed or turned down here.
class Pairing final : public Subsystem {
 public:
  explicit Pairing(Identity& who, Seats& seats, kr_link::Link& link, ProblemList& problems,
                   Waiters& waiters, RosterChanges& roster_changes);

  bool on_link_event(kr_link::LinkEvent& event) override;
  // Closes a window whose time is up and drops a check code nobody confirmed in time.
  void step(std::uint64_t now) override;
  std::optional<std::uint64_t> deadline() const override;
  bool answer(kr_api::RequestItem& item) override;
  // The open window, the computer that waits for its check code and how the last pairing ended.
  void fill_status(kr_api::Status& out) override;

  const PairingState& state() const { return state_; }

 private:
  using Reply = kr_rt::OnceSender<kr_api::Response>;

  kr_api::Response open();
  void join(const kr_api::Request::PairJoin& join, Reply reply,
            std::chrono::steady_clock::time_point deadline);
  kr_api::Response cancel();
  kr_api::Response confirm(const std::string& check);
  kr_api::Response reject(const std::string& check);
  void close_window(const std::string& reason);
  // The view of the computer that waits for its check code, as it would be listed here.
  std::optional<kr_api::PairCheck> check_view() const;

  Identity& who_;
  Seats& seats_;
  kr_link::Link& link_;
  ProblemList& problems_;
  Waiters& waiters_;
  RosterChanges& roster_changes_;
  PairingState state_;
};

}  // namespace korvaned::engine::pairing
