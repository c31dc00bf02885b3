#include <asio/ip/udp.hpp>

#include "link/shared_roster_view.hpp"

#include <gtest/gtest.h>

#include <map>

#include "kr_link/quic/address.hpp"
#include "kr_test/log_capture.hpp"

namespace korvaned::link {
namespace {

using asio::ip::make_address;
using asio::ip::udp;
using kr_core::id::SeatId;
using kr_core::id::SeatName;

SeatId key(std::uint8_t b) {
  SeatId::Bytes bytes;
  bytes.fill(b);
  return SeatId(bytes);
}

kr_store::PeerRecord peer(std::uint8_t b, const char* name, std::optional<std::string> manual,
                          std::optional<std::string> last) {
  kr_store::PeerRecord p{
      key(b), SeatName::parse(name).value(), kr_core::Platform::Linux, {}, {}, {}, 1};
  p.manual_addr = std::move(manual);
  if (last) p.last_addr = kr_store::SocketAddr::parse(*last);
  return p;
}

kr_sys::ResolvedAddress resolved(const char* ip, std::uint16_t port) {
  kr_sys::ResolvedAddress a;
  a.ip = kr_link::quic::to_sys(make_address(ip));
  a.port = port;
  return a;
}

struct Fixture {
  std::shared_ptr<kr_store::SharedRoster> shared = std::make_shared<kr_store::SharedRoster>();
  std::map<std::string, std::vector<kr_sys::ResolvedAddress>> names;
  std::vector<std::string> asked;
  SharedRosterView view{shared,
                        [this](const std::string& host, std::uint16_t port)
                            -> kr_core::Result<std::vector<kr_sys::ResolvedAddress>, std::string> {
                          asked.push_back(host + " " + std::to_string(port));
                          auto it = names.find(host);
                          if (it == names.end())
                            return kr_core::Err{std::string("Name or service not known")};
                          return it->second;
                        }};
};

TEST(SharedRosterView, FindsAndListsPairedComputersInRosterOrder) {
  Fixture f;
  f.shared->roster.insert(peer(3, "c", std::nullopt, std::nullopt));
  f.shared->roster.insert(peer(1, "a", std::nullopt, std::nullopt));
  EXPECT_TRUE(f.view.find(key(1)));
  EXPECT_TRUE(f.view.find(key(3)));
  EXPECT_FALSE(f.view.find(key(2)));
  EXPECT_EQ(f.view.ids(), (std::vector<SeatId>{key(3), key(1)}));
}

TEST(SharedRosterView, DialAddresses) {
  kr_link::testing::LogCapture log;
  Fixture f;
  f.names["desk.lan"] = {resolved("192.168.1.20", 47400), resolved("fd00::20", 47400)};
  f.shared->roster.insert(peer(1, "typed", "desk.lan:47400", "192.168.1.20:47400"));
  f.shared->roster.insert(peer(2, "noport", "desk.lan", "10.0.0.7:47400"));
  f.shared->roster.insert(peer(3, "unknown", "nowhere.lan:1", std::nullopt));
  f.shared->roster.insert(peer(4, "last", std::nullopt, "[fe80::7%3]:47400"));
  f.shared->roster.insert(peer(5, "empty", std::nullopt, std::nullopt));

  // Two resolutions, one of them the last known address: no repeat.
  EXPECT_EQ(f.view.dial_addresses(key(1)),
            (std::vector<udp::endpoint>{{make_address("192.168.1.20"), 47400},
                                        {make_address("fd00::20"), 47400}}));
  EXPECT_EQ(f.asked, std::vector<std::string>{"desk.lan 47400"});
  EXPECT_TRUE(log.lines_of("korvaned::roster").empty());

  // No port: the link's not-an-address text, and the last address alone.
  EXPECT_EQ(f.view.dial_addresses(key(2)),
            (std::vector<udp::endpoint>{{make_address("10.0.0.7"), 47400}}));
  // Not resolving: the resolver's text, and nothing else known.
  EXPECT_TRUE(f.view.dial_addresses(key(3)).empty());
  EXPECT_EQ(log.lines_of("korvaned::roster"),
            (std::vector<std::string>{
                "WARNING korvaned::roster: the address desk.lan given for a paired computer does "
                "not resolve now (desk.lan is not an address: give it as host:port, as `korvane "
                "status` shows on that computer); korvane tries its last known address and the "
                "local network",
                "WARNING korvaned::roster: the address nowhere.lan:1 given for a paired computer "
                "does not resolve now (Name or service not known); korvane tries its last known "
                "address and the local network"}));

  // The last address keeps its scope.
  auto scoped = f.view.dial_addresses(key(4));
  ASSERT_EQ(scoped.size(), 1u);
  EXPECT_EQ(scoped[0].address().to_v6().scope_id(), 3u);
  EXPECT_EQ(scoped[0].port(), 47400);
  EXPECT_TRUE(f.view.dial_addresses(key(5)).empty());

  // Not paired: nothing, and nothing logged.
  const auto before = log.lines().size();
  EXPECT_TRUE(f.view.dial_addresses(key(9)).empty());
  EXPECT_EQ(log.lines().size(), before);
}

TEST(SharedRosterView, SystemResolverTakesLiterals) {
  auto shared = std::make_shared<kr_store::SharedRoster>();
  shared->roster.insert(peer(1, "lit", "[::1]:47400", "127.0.0.1:47400"));
  SharedRosterView view(shared);
  EXPECT_EQ(view.dial_addresses(key(1)),
            (std::vector<udp::endpoint>{{make_address("::1"), 47400},
                                        {make_address("127.0.0.1"), 47400}}));
}

}  // namespace
}  // namespace korvaned::link
