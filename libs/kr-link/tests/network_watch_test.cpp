#include "kr_link/net/network_watch.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <deque>

#include "interface_list.hpp"
#include "kr_test/log_capture.hpp"

namespace kr_link::net {
namespace {

using namespace std::chrono_literals;
using kr_link::testing::itf;
using route::net_state_from;

TEST(NetworkWatch, WokeLate) {
  const auto t = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_EQ(woke_late_seconds(t + 60'400ms, t), 55u);
  EXPECT_EQ(woke_late_seconds(t + 7'900ms, t), std::nullopt);  // 2 whole seconds late
  EXPECT_EQ(woke_late_seconds(t + 8s, t), 3u);
  EXPECT_EQ(woke_late_seconds(t + 5s, t), std::nullopt);
  EXPECT_EQ(woke_late_seconds(t, t + 1s), std::nullopt);  // the clock behind the listing
}

TEST(NetworkWatch, Changes) {
  const auto base = net_state_from({itf("eth0", {"192.168.1.5/24"})});
  // Only unusable addresses: nothing to say, nobody woken.
  EXPECT_EQ(
      compare_networks(
          base, net_state_from({itf("eth0", {"192.168.1.5/24", "169.254.9.9/16", "fe80::5/64"})})),
      NetworkChanges{});
  EXPECT_EQ(compare_networks(base, net_state_from({itf("eth0", {"192.168.1.5/24"}),
                                                   itf("wlan0", {"192.168.1.20/24"})})),
            (NetworkChanges{{"wlan0 has 192.168.1.20"}, true}));
  // A tunnel coming up with a usable address: the tunnel first, then the address.
  EXPECT_EQ(compare_networks(base, net_state_from({itf("eth0", {"192.168.1.5/24"}),
                                                   itf("tailscale0", {"100.101.1.2/32"}, true)})),
            (NetworkChanges{{"Tailscale is on (tailscale0)", "tailscale0 has 100.101.1.2"}, true}));
  // A tunnel going away and an address lost wake nobody.
  const auto with_x =
      net_state_from({itf("eth0", {"192.168.1.5/24"}), itf("X", {"10.9.0.1/24"}, true)});
  EXPECT_EQ(compare_networks(with_x, base),
            (NetworkChanges{{"the VPN X is off (X)", "X no longer has 10.9.0.1"}, false}));
  // A new prefix is a new record.
  EXPECT_EQ(compare_networks(base, net_state_from({itf("eth0", {"192.168.1.5/16"})})),
            (NetworkChanges{{"eth0 has 192.168.1.5", "eth0 no longer has 192.168.1.5"}, true}));
}

struct FakeWatchHost : WatchHost {
  route::NetState net;
  int wakes = 0;
  int swaps = 0;
  bool stop = false;
  bool shutting_down() const override { return stop; }
  route::NetState swap_net(route::NetState next) override {
    ++swaps;
    return std::exchange(net, std::move(next));
  }
  void wake_dialers() override { ++wakes; }
};

TEST(NetworkWatch, TaskLogsChangesWakesDialersAndEnds) {
  kr_link::testing::LogCapture log;
  auto host = std::make_shared<FakeWatchHost>();
  host->net = net_state_from({itf("eth0", {"192.168.1.5/24"})});
  std::deque<std::optional<route::NetState>> listings = {
      net_state_from({itf("eth0", {"192.168.1.5/24"}), itf("wlan0", {"192.168.1.20/24"})}),
      net_state_from({itf("eth0", {"192.168.1.5/24"}), itf("wlan0", {"192.168.1.20/24"})}),
      std::nullopt,  // the listing job did not complete: the task ends
  };
  InterfaceLister list = [&]() -> asio::awaitable<std::optional<route::NetState>> {
    auto next = listings.front();
    listings.pop_front();
    co_return next;
  };
  asio::io_context io;
  auto stop = std::make_shared<kr_rt::Signal>();
  asio::co_spawn(io, watch_network(host, list, stop, 1ms), asio::detached);
  io.run();
  EXPECT_TRUE(listings.empty());
  EXPECT_EQ(host->swaps, 2);
  EXPECT_EQ(host->wakes, 1);
  EXPECT_EQ(
      log.lines_of("kr_link::quic"),
      std::vector<std::string>{"INFO kr_link::quic: the network changed: wlan0 has 192.168.1.20"});

  // A link that is gone, or shutting down, ends the task after its listing.
  listings = {route::NetState{}, route::NetState{}};
  std::weak_ptr<WatchHost> gone;
  asio::co_spawn(io, watch_network(gone, list, stop, 1ms), asio::detached);
  io.restart();
  io.run();
  EXPECT_EQ(listings.size(), 1u);
  host->stop = true;
  asio::co_spawn(io, watch_network(host, list, stop, 1ms), asio::detached);
  io.restart();
  io.run();
  EXPECT_TRUE(listings.empty());
  EXPECT_EQ(host->swaps, 2);

  // The link's shut-down notice ends the wait at once, before any listing.
  host->stop = false;
  listings = {route::NetState{}};
  asio::co_spawn(io, watch_network(host, list, stop, 1h), asio::detached);
  io.restart();
  (void)io.poll();
  stop->notify_all();
  io.run();
  EXPECT_EQ(listings.size(), 1u);
}

}  // namespace
}  // namespace kr_link::net
