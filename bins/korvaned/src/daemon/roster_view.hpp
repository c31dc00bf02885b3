#pragma once
// The link's view of the paired computers, over the roster the daemon shares.

#include <memory>

#include "kr_link/roster_view.hpp"
#include "kr_store/roster_writer.hpp"

namespace korvaned::daemon {

class SharedRosterView final : public kr_link::RosterView {
 public:
  explicit SharedRosterView(std::shared_ptr<const kr_store::SharedRoster> shared)
      : shared_(std::move(shared)) {}
  bool find(const kr_core::id::SeatId& key) const override;
  // The address the user gave (when it is an address), then the last one it was reached at.
  std::vector<asio::ip::udp::endpoint> dial_addresses(
      const kr_core::id::SeatId& key) const override;
  std::vector<kr_core::id::SeatId> ids() const override;

 private:
  std::shared_ptr<const kr_store::SharedRoster> shared_;
};

}  // namespace korvaned::daemon
