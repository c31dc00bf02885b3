#pragma once

// The roster view over korvaned's shared roster: reads under the roster's read lock only,
// and resolves a typed address outside it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_link/roster_view.hpp"
#include "kr_store/roster_writer.hpp"
#include "kr_sys/name_lookup.hpp"

namespace korvaned::link {

// The system's name resolution of a host for a port (it may block), or its error text.
using HostResolver =
    std::function<kr_core::Result<std::vector<kr_sys::ResolvedAddress>, std::string>(
        const std::string& host, std::uint16_t port)>;

class SharedRosterView final : public kr_link::RosterView {
 public:
  explicit SharedRosterView(std::shared_ptr<const kr_store::SharedRoster> roster,
                            HostResolver resolve = kr_sys::resolve_host);

  bool find(const kr_core::id::SeatId& key) const override;
  std::optional<bool> try_find(const kr_core::id::SeatId& key) const override;
  // The typed address's resolutions in the resolver's order, then the last known address when
  // it is not among them. A typed address that does not parse or resolve is logged and skipped.
  std::vector<asio::ip::udp::endpoint> dial_addresses(
      const kr_core::id::SeatId& key) const override;
  std::vector<kr_core::id::SeatId> ids() const override;

 private:
  std::shared_ptr<const kr_store::SharedRoster> roster_;
  HostResolver resolve_;
};

}  // namespace korvaned::link
