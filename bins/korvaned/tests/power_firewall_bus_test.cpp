// The power-source poller over UPower and the firewall watcher over firewalld, each against a
// dbusmock object on a private bus.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "kr_sys/firewalld.hpp"
#include "kr_sys/power_source.hpp"
#include "kr_sys/sim/power_source.hpp"
#include "kr_test/eventually.hpp"
#include "kr_test/firewalld_mock.hpp"
#include "kr_test/log_lines.hpp"
#include "kr_test/private_bus_test.hpp"
#include "workers/firewall_watch.hpp"
#include "workers/power_poll.hpp"

namespace korvaned::workers {
namespace {

using namespace std::chrono_literals;
using kr_rt::log::Level;
using kr_sys::PowerSource;
using power::FirewallState;

// Generous: the machine is shared and loaded; only what never happens fails.
constexpr auto kBusLimit = 30s;

using BusTest = kr_test::PrivateBusTest;
using PowerSourceBusTest = BusTest;

TEST_F(PowerSourceBusTest, UpowerGivesNoVerdictMainsOrBattery) {
  auto reader = kr_sys::upower_reader();
  EXPECT_EQ(reader->read(), PowerSource::Unknown) << "no UPower on the bus";

  ASSERT_TRUE(bus_->start_mock("org.freedesktop.UPower", {"--template", "upower"}));
  EXPECT_EQ(reader->read(), PowerSource::Unknown) << "no battery present";

  const std::string upower = "obj('org.freedesktop.UPower', '/org/freedesktop/UPower')";
  auto battery = [&](bool present, std::uint32_t type) {
    EXPECT_EQ(python(upower +
                     ".SetDeviceProperties('/org/freedesktop/UPower/devices/"
                     "DisplayDevice', {'IsPresent': dbus.Boolean(" +
                     (present ? "True" : "False") + "), 'Type': dbus.UInt32(" +
                     std::to_string(type) + ")}, dbus_interface='org.freedesktop.DBus.Mock')"),
              "");
  };
  auto on_battery = [&](bool on) {
    EXPECT_EQ(
        python(upower + ".Set('org.freedesktop.UPower', 'OnBattery', dbus.Boolean(" +
               (on ? "True" : "False") + "), dbus_interface='org.freedesktop.DBus.Properties')"),
        "");
  };
  struct Case {
    bool present;
    std::uint32_t type;
    bool on_battery;
    PowerSource expected;
  };
  const Case cases[] = {
      {true, 2, false, PowerSource::Mains},
      {true, 2, true, PowerSource::Battery},
      {true, 3, true, PowerSource::Unknown},  // a UPS, not this computer's battery
      {false, 2, true, PowerSource::Unknown},
  };
  for (const auto& c : cases) {
    battery(c.present, c.type);
    on_battery(c.on_battery);
    EXPECT_EQ(reader->read(), c.expected)
        << "present " << c.present << " type " << c.type << " on battery " << c.on_battery;
  }
}

TEST(PowerPollTest, WritesEachReadingAndEndsWhenTheCellIsReleased) {
  kr_sys::sim::SimPowerSource source;
  source.set(PowerSource::Battery);
  auto cell = std::make_shared<PowerSourceCell>(0);
  std::thread poller([weak = std::weak_ptr<PowerSourceCell>(cell), &source] {
    run_power_poll(weak, source, 10ms);
  });
  const auto until = std::chrono::steady_clock::now() + kBusLimit;
  while (cell->load() != 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(cell->load(), 2);
  source.set(PowerSource::Mains);
  while (cell->load() != 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(cell->load(), 1);
  cell.reset();
  poller.join();  // ends at its next reading
}

constexpr std::uint16_t kLinkPort = 60123;
class FirewalldBusTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    if (HasFatalFailure()) return;
    firewalld_.emplace(*bus_);
    ASSERT_TRUE(firewalld_->start());
  }
  void set(const std::string& zone_interface, const std::string& method, const std::string& in,
           const std::string& out, const std::string& code) {
    firewalld_->set(zone_interface, method, in, out, code);
  }
  void active(const std::string& zones) { firewalld_->active(zones); }
  void zones(const std::string& table) { firewalld_->zones(table); }

  std::optional<kr_test::FirewalldMock> firewalld_;
};

using kr_test::FirewalldMock;
std::string zone(const std::string& target, const std::string& ports, const std::string& services) {
  return FirewalldMock::zone(target, ports, services);
}

TEST_F(FirewalldBusTest, VerdictsFromTheZonesInUse) {
  auto firewalld = kr_sys::open_firewalld();
  ASSERT_TRUE(firewalld) << firewalld.error();
  ASSERT_TRUE((*firewalld)->running());
  struct Case {
    const char* what;
    std::string active;
    std::string zones;
    bool panic;
    FirewallState expected;
  };
  const std::string link = "('60123', 'udp')";
  const Case cases[] = {
      {"port and mdns", "{'public': {'interfaces': ['eth0']}}",
       "{'public': " + zone("default", link, "'mdns'") + "}", false, FirewallState::LetsIn},
      {"the link port only", "{'public': {'interfaces': ['eth0']}}",
       "{'public': " + zone("default", link, "'ssh'") + "}", false, FirewallState::NotCovered},
      {"a service's range and 5353 as a port", "{'public': {'interfaces': ['eth0']}}",
       "{'public': " + zone("default", "('5353', 'udp')", "'korvane'") + "}", false,
       FirewallState::LetsIn},
      {"tcp is not udp", "{'public': {'interfaces': ['eth0']}}",
       "{'public': " + zone("default", "('60123', 'tcp')", "'mdns'") + "}", false,
       FirewallState::NotCovered},
      {"a zone that accepts all", "{'public': {'interfaces': ['eth0']}}",
       "{'public': " + zone("ACCEPT", "", "") + "}", false, FirewallState::LetsIn},
      {"one of two zones falls short", "{'public': {}, 'home': {}}",
       "{'public': " + zone("ACCEPT", "", "") + ", 'home': " + zone("default", "", "'mdns'") + "}",
       false, FirewallState::NotCovered},
      {"no active zone: the default zone", "{}",
       "{'public': " + zone("default", link, "'mdns'") + "}", false, FirewallState::LetsIn},
      {"a service firewalld does not know", "{'public': {}}",
       "{'public': " + zone("default", link + ", ('5353', 'udp')", "'nosuch'") + "}", false,
       FirewallState::LetsIn},
      {"panic mode", "{'public': {}}", "{'public': " + zone("ACCEPT", "", "") + "}", true,
       FirewallState::Blocked},
  };
  for (const auto& c : cases) {
    active(c.active);
    zones(c.zones);
    set("", "queryPanicMode", "", "b", c.panic ? "ret = True" : "ret = False");
    auto in_use = (*firewalld)->active_zones();
    ASSERT_TRUE(in_use) << c.what << ": " << in_use.error();
    auto verdict = read_firewall_verdict(**firewalld, *in_use, kLinkPort);
    ASSERT_TRUE(verdict) << c.what << ": " << verdict.error();
    EXPECT_EQ(*verdict, c.expected) << c.what;
  }
}

// Runs the watcher on its own thread with short rounds; joined at the end.
struct Watch {
  kr_rt::Receiver<power::DaemonEvent> events;
  std::optional<kr_rt::Sender<kr_core::Unit>> checks;
  std::thread thread;

  explicit Watch(std::unique_ptr<kr_sys::Firewalld> firewalld)
      : Watch(std::move(firewalld), kr_rt::make_unbounded_queue<power::DaemonEvent>(),
              kr_rt::make_unbounded_queue<kr_core::Unit>()) {}
  Watch(std::unique_ptr<kr_sys::Firewalld> firewalld,
        std::pair<power::DaemonEvents, kr_rt::Receiver<power::DaemonEvent>> queue,
        std::pair<kr_rt::Sender<kr_core::Unit>, kr_rt::Receiver<kr_core::Unit>> check)
      : events(std::move(queue.second)), checks(std::move(check.first)) {
    FirewallWatchTimings timings;
    timings.round = 100ms;
    thread =
        std::thread([f = std::shared_ptr<kr_sys::Firewalld>(std::move(firewalld)),
                     inputs = FirewallWatchInputs{std::move(queue.first), "/usr/bin/korvaned",
                                                  kLinkPort, std::move(check.second)},
                     timings]() mutable { run_firewall_watch(*f, std::move(inputs), timings); });
  }
  ~Watch() {
    checks.reset();  // the watcher ends at its next wait
    if (thread.joinable()) thread.join();
  }
  std::optional<FirewallState> next(std::chrono::milliseconds limit = kBusLimit) {
    auto got = events.recv_for(limit);
    if (!got) return std::nullopt;
    return std::get<power::Firewall>(*got).state;
  }
};

TEST_F(FirewalldBusTest, TheWatcherLogsAndSendsChangesAndAnswersChecks) {
  engine::testing::LogLines lines;
  zones("{'public': " + zone("default", "('60123', 'udp')", "'mdns'") +
        ", 'home': " + zone("default", "", "") + "}");
  auto firewalld = kr_sys::open_firewalld();
  ASSERT_TRUE(firewalld) << firewalld.error();
  Watch watch(std::move(*firewalld));

  EXPECT_EQ(watch.next(), FirewallState::LetsIn);
  EXPECT_TRUE(lines.has(Level::info,
                        "the firewall lets /usr/bin/korvaned in on UDP 60123 on the networks it "
                        "is on"));
  // Asked: the same verdict again, logged once only.
  ASSERT_TRUE(watch.checks->try_send(kr_core::Unit{}));
  EXPECT_EQ(watch.next(), FirewallState::LetsIn);
  EXPECT_EQ(lines.count(Level::info,
                        "the firewall lets /usr/bin/korvaned in on UDP 60123 on the networks it "
                        "is on"),
            1);

  // Joining another network: looked at again at once.
  active("{'home': {'interfaces': ['wlan0']}}");
  EXPECT_EQ(watch.next(), FirewallState::NotCovered);
  EXPECT_TRUE(
      lines.has(Level::info, "the networks changed profile: korvaned looks at the firewall again"));
  EXPECT_TRUE(lines.has(Level::warn,
                        "the firewall's rules for /usr/bin/korvaned do not let it in on UDP "
                        "60123 and mDNS on the networks it is on"));

  // Readings that fail: one WARN for the run of them, nothing sent, the verdict stands.
  set(".zone", "getZoneSettings2", "s", "a{sv}",
      "raise dbus.exceptions.DBusException('zone gone', name='org.fedoraproject.FirewallD1."
      "Exception')");
  const std::string cannot =
      "korvaned cannot look at the firewall: cannot read zone home: zone gone";
  ASSERT_TRUE(watch.checks->try_send(kr_core::Unit{}));
  EXPECT_TRUE(kr_test::eventually([&] { return lines.has(Level::warn, cannot); }, kBusLimit));
  EXPECT_EQ(watch.next(500ms), std::nullopt);
  const int reads = firewalld_->calls("getZoneSettings2");
  ASSERT_TRUE(watch.checks->try_send(kr_core::Unit{}));
  EXPECT_TRUE(kr_test::eventually([&] { return firewalld_->calls("getZoneSettings2") > reads; },
                                  kBusLimit, 50ms));
  EXPECT_EQ(watch.next(500ms), std::nullopt);

  set("", "queryPanicMode", "", "b", "ret = True");
  ASSERT_TRUE(watch.checks->try_send(kr_core::Unit{}));
  // The watcher takes its checks in turn: by this verdict both failed readings are behind it.
  EXPECT_EQ(watch.next(), FirewallState::Blocked);
  EXPECT_EQ(lines.count(Level::warn, cannot), 1);
  EXPECT_TRUE(lines.has(Level::warn,
                        "firewalld's panic mode blocks /usr/bin/korvaned: other computers cannot "
                        "reach this one"));
}

TEST_F(BusTest, WithoutFirewalldTheWatcherSendsNothing) {
  auto firewalld = kr_sys::open_firewalld();
  ASSERT_TRUE(firewalld) << firewalld.error();
  EXPECT_FALSE((*firewalld)->running());
  Watch watch(std::move(*firewalld));
  EXPECT_EQ(watch.next(1s), std::nullopt);
}

}  // namespace
}  // namespace korvaned::workers
