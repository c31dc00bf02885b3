#include "kr_link/net/network_watch.hpp"

#include <algorithm>

#include "kr_link/ip_range.hpp"
#include "kr_rt/log.hpp"

namespace kr_link::net {

namespace {

constexpr std::string_view kLogTarget = "kr_link::quic";

template <class T>
bool contains(const std::vector<T>& list, const T& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::optional<std::uint64_t> woke_late_seconds(std::chrono::steady_clock::time_point now,
                                               std::chrono::steady_clock::time_point last_listed,
                                               std::chrono::steady_clock::duration period) {
  if (now < last_listed) return std::nullopt;
  const auto late = now - last_listed - period;
  if (late <= late.zero()) return std::nullopt;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(late).count();
  if (whole <= 2) return std::nullopt;
  return static_cast<std::uint64_t>(whole);
}

NetworkChanges compare_networks(const route::NetState& before, const route::NetState& after) {
  NetworkChanges out;
  for (const auto& v : after.vpns) {
    if (!contains(before.vpns, v))
      out.entries.push_back(route::display_name(v) + " is on (" + v.name + ")");
  }
  for (const auto& v : before.vpns) {
    if (!contains(after.vpns, v))
      out.entries.push_back(route::display_name(v) + " is off (" + v.name + ")");
  }
  for (const auto& i : after.interfaces) {
    if (is_usable_address(i.address) && !contains(before.interfaces, i)) {
      out.entries.push_back(i.name + " has " + i.address.to_string());
      out.wake_dialers = true;
    }
  }
  for (const auto& i : before.interfaces) {
    if (is_usable_address(i.address) && !contains(after.interfaces, i))
      out.entries.push_back(i.name + " no longer has " + i.address.to_string());
  }
  return out;
}

asio::awaitable<void> watch_network(std::weak_ptr<WatchHost> link, InterfaceLister list,
                                    std::shared_ptr<kr_rt::Signal> stop,
                                    std::chrono::steady_clock::duration period) {
  using Clock = std::chrono::steady_clock;
  auto last_listed = Clock::now();
  const auto stop_seen = stop->count();
  for (;;) {
    if (co_await stop->async_wait_past(stop_seen, Clock::now() + period)) co_return;
    const auto late = woke_late_seconds(Clock::now(), last_listed, period);
    auto listed = co_await list();
    if (!listed) co_return;
    last_listed = Clock::now();
    auto host = link.lock();
    if (!host || host->shutting_down()) co_return;
    if (late) {
      kr_rt::log::info(kLogTarget, "this computer's link woke " + std::to_string(*late) +
                                       " s late: it slept, or korvaned was held back");
    }
    const route::NetState before = host->swap_net(*listed);
    const auto changes = compare_networks(before, *listed);
    if (!changes.entries.empty()) {
      std::string joined;
      for (const auto& e : changes.entries) joined += (joined.empty() ? "" : ", ") + e;
      kr_rt::log::info(kLogTarget, "the network changed: " + joined);
    }
    if (changes.wake_dialers) host->wake_dialers();
  }
}

}  // namespace kr_link::net
