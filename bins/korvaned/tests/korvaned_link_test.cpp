// korvaned's link at start: it listens on the [link] port, and when that port is taken it runs
// on with the substitute link and says why.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>
#include "kr_link/net/pairing/join_task.hpp"
#include "kr_link/net/route/listen_addr.hpp"

#include <fstream>

#include "kr_link/quic/address.hpp"
#include "kr_test/process.hpp"
#include "kr_test/running_daemon.hpp"

using namespace korvaned_test;
using namespace std::chrono_literals;

namespace {

// A UDP socket on every address, holding a port no one else has.
struct TakenPort {
  asio::io_context io;
  asio::ip::udp::socket socket{io};
  TakenPort() {
    socket.open(asio::ip::udp::v6());
    socket.set_option(asio::ip::v6_only(false));
    socket.bind({asio::ip::address_v6::any(), 0});
  }
  std::uint16_t port() const { return socket.local_endpoint().port(); }
};

void settings_with_port(const Home& home, std::uint16_t port) {
  fs::create_directories(home.config());
  std::ofstream(home.config() / "korvaned.toml") << "[link]\nport = " << port << "\n";
}

std::string stop_and_read_log(Process& p, const Home& home) {
  EXPECT_TRUE(p.wait_for_handler(SIGTERM));
  p.signal(SIGTERM);
  auto exit = p.wait(kLimit);
  EXPECT_TRUE(exit);
  if (exit) {
    EXPECT_EQ(exit->status, 0) << exit->err;
  }
  return home.log();
}

}  // namespace

TEST(KorvanedLink, ListensOnTheLinkPortAndShutsTheLinkDownAtStop) {
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  Home home;
  std::uint16_t port;
  {
    TakenPort probe;
    port = probe.port();
  }
  settings_with_port(home, port);
  home.give_to(*user);
  Process p({}, &home, user);
  // Bound to every address: the address shown is this computer's best one, with the port.
  const auto shown =
      kr_link::net::route::listen_addr(asio::ip::udp::endpoint(asio::ip::address_v6::any(), port),
                                       kr_link::net::route::list_interfaces());
  ASSERT_TRUE(shown);
  const std::string listening =
      "listening for other computers on " + kr_link::quic::endpoint_text(*shown);
  ASSERT_TRUE(wait_for_text(home.log_file(), listening)) << home.log();
  const auto log = stop_and_read_log(p, home);
  EXPECT_NE(log.find("the link listens on UDP port " + std::to_string(port)), std::string::npos)
      << log;
  EXPECT_NE(log.find("the link is shut down"), std::string::npos) << log;
}

TEST(KorvanedLink, APortTakenByAnotherProgramLeavesTheSubstituteLink) {
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  Home home;
  TakenPort taken;
  settings_with_port(home, taken.port());
  home.give_to(*user);
  Process p({}, &home, user);
  const std::string line = " WARN the link to other computers did not start: UDP port " +
                           std::to_string(taken.port()) +
                           " is in use by another program: stop it, or set another port in "
                           "korvaned.toml under [link]";
  ASSERT_TRUE(wait_for_text(home.log_file(), line)) << home.log();
  const auto log = stop_and_read_log(p, home);
  EXPECT_EQ(log.find("listening for other computers"), std::string::npos) << log;
}
