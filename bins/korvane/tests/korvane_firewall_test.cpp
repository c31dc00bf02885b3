// `korvane firewall` as a real process against dbusmock's firewalld on a private system bus:
// the verdict line, the entries that let korvaned in, the exit status and the errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kr_test/firewalld_mock.hpp"
#include "kr_test/private_bus_test.hpp"
#include "kr_test/run_korvane.hpp"
#include "kr_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kr_test::FirewalldMock;

const std::string kDaemon = (fs::path(KORVANE_PATH).parent_path() / "korvaned").string();

class KorvaneFirewall : public kr_test::PrivateBusTest {
 protected:
  // korvane firewall on a home whose korvaned.toml holds `settings`, with `bus` as the system bus.
  korvane_test::Ran firewall(const std::string& settings, const std::string& bus) {
    fs::create_directories(home_.path() / "config");
    std::ofstream(home_.path() / "config" / "korvaned.toml") << settings;
    return korvane_test::run_korvane(
        {"firewall"}, {"KORVANE_HOME=" + home_.path().string(), "DBUS_SYSTEM_BUS_ADDRESS=" + bus});
  }
  kr_test::TempDir home_;
};

TEST_F(KorvaneFirewall, SaysWhetherEveryZoneInUseLetsKorvanedInAndWhatDoes) {
  FirewalldMock firewalld(*bus_);
  ASSERT_TRUE(firewalld.start());
  const std::string link = "('50000', 'udp')";
  struct Case {
    const char* what;
    std::string active;
    std::string zones;
    bool panic;
    std::string out;
    int status;
  };
  const std::string allowed =
      "The firewall lets " + kDaemon + " in on UDP 50000 on the networks this computer is on.\n";
  const std::string missing = "The firewall's rules for " + kDaemon +
                              " do not let it in on UDP 50000 and 5353 on the networks this "
                              "computer is on: run `korvane firewall allow`.\n";
  const Case cases[] = {
      {"the port and mdns", "{'public': {}}",
       "{'public': " + FirewalldMock::zone("default", link, "'ssh', 'mdns'") + "}", false,
       allowed + "  allow rule \"50000/udp\": UDP ports 50000, zone public\n"
                 "  allow rule \"service mdns\": UDP ports 5353, zone public\n",
       0},
      {"a range and no 5353", "{'public': {}}",
       "{'public': " + FirewalldMock::zone("default", "('49000-51000', 'udp')", "") + "}", false,
       missing + "  allow rule \"49000-51000/udp\": UDP ports 49000-51000, zone public\n", 1},
      {"one of two zones lacks it", "{'public': {}, 'home': {}}",
       "{'public': " + FirewalldMock::zone("ACCEPT", "", "") +
           ", 'home': " + FirewalldMock::zone("default", "('5353', 'udp')", "") + "}",
       false,
       missing + "  allow rule \"target ACCEPT\": UDP ports *, zone public\n"
                 "  allow rule \"5353/udp\": UDP ports 5353, zone home\n",
       1},
      {"no active zone: the default one", "{}",
       "{'public': " + FirewalldMock::zone("ACCEPT", "", "") + "}", false,
       allowed + "  allow rule \"target ACCEPT\": UDP ports *, zone public\n", 0},
      {"panic mode", "{'public': {}}", "{'public': " + FirewalldMock::zone("ACCEPT", "", "") + "}",
       true,
       "firewalld's panic mode blocks " + kDaemon + ": other computers cannot reach this one.\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    firewalld.active(c.active);
    firewalld.zones(c.zones);
    firewalld.panic(c.panic);
    const auto ran = firewall("[link]\nport = 50000\n", bus_->address());
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.status, c.status);
  }
  // Without settings the port is korvaned's default.
  fs::remove(home_.path() / "config" / "korvaned.toml");
  firewalld.panic(false);
  firewalld.active("{'public': {}}");
  firewalld.zones("{'public': " + FirewalldMock::zone("default", "('47400', 'udp')", "'mdns'") +
                  "}");
  const auto ran = korvane_test::run_korvane(
      {"firewall"},
      {"KORVANE_HOME=" + home_.path().string(), "DBUS_SYSTEM_BUS_ADDRESS=" + bus_->address()});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(
      ran.out.substr(0, ran.out.find('\n')),
      "The firewall lets " + kDaemon + " in on UDP 47400 on the networks this computer is on.");
}

TEST_F(KorvaneFirewall, WithoutFirewalldOrWithoutABusItSaysWhy) {
  const auto no_owner = firewall("", bus_->address());
  EXPECT_EQ(no_owner.status, 1);
  EXPECT_EQ(no_owner.out, "");
  EXPECT_EQ(no_owner.err, "Error: Cannot ask firewalld: it does not run on this computer.\n");
  const auto no_bus = firewall("", "unix:path=/nonexistent/korvane-no-bus");
  EXPECT_EQ(no_bus.status, 1);
  EXPECT_EQ(no_bus.out, "");
  EXPECT_EQ(no_bus.err, "Error: Cannot ask firewalld: no system bus: No such file or directory.\n");
}

}  // namespace
