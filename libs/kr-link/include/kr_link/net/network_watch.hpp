#pragma once

// The network watch: every 5 s the interfaces are listed again, what changed is logged, a
// late wake-up (the computer slept, or korvaned was held back) is noted, and the redial tasks
// are woken when a usable address appeared. The comparisons are a pure core; the task is a
// thin shell over a narrow interface to the link.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kr_link/net/route/net_state.hpp"
#include "kr_rt/signal.hpp"

namespace kr_link::net {

inline constexpr std::chrono::seconds kWatchPeriod{5};

// The whole seconds by which a cycle woke late when they are more than 2, none otherwise.
// Late is the time since the previous listing less one period, never below zero.
std::optional<std::uint64_t> woke_late_seconds(
    std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point last_listed,
    std::chrono::steady_clock::duration period = kWatchPeriod);

struct NetworkChanges {
  std::vector<std::string> entries;  // "Tailscale is on (tailscale0)", "eth0 has 192.168.1.20"
  bool wake_dialers = false;         // a usable address appeared
  bool operator==(const NetworkChanges&) const = default;
};

NetworkChanges compare_networks(const route::NetState& before, const route::NetState& after);

// What the watch needs of the link.
class WatchHost {
 public:
  virtual ~WatchHost() = default;
  virtual bool shutting_down() const = 0;
  // Stores `next` as the link's picture and gives back the one it replaces.
  virtual route::NetState swap_net(route::NetState next) = 0;
  virtual void wake_dialers() = 0;
};

// Lists the interfaces on the blocking pool; none when that job did not complete.
using InterfaceLister = std::function<asio::awaitable<std::optional<route::NetState>>()>;

// Runs until the link is gone, shuts down, or a listing does not complete. It holds the link
// only weakly, between cycles not at all; a notice on `stop` (the link's shut-down) ends its
// wait at once.
asio::awaitable<void> watch_network(std::weak_ptr<WatchHost> link, InterfaceLister list,
                                    std::shared_ptr<kr_rt::Signal> stop,
                                    std::chrono::steady_clock::duration period = kWatchPeriod);

}  // namespace kr_link::net
