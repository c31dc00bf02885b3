#include "kr_link/discovery/browse.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "kr_link/discovery/announcement.hpp"
#include "kr_link/discovery/responder.hpp"
#include "kr_rt/runtime.hpp"
#include "kr_test/log_capture.hpp"
#include "kr_test/netns.hpp"

namespace kr_link::discovery {
namespace {

using asio::ip::make_address;
using asio::ip::udp;
using namespace std::chrono_literals;

const std::string kOwn = "korvane-00000000000000aa._korvane._udp.local.";
const std::string kOther = "korvane-00000000000000bb._korvane._udp.local.";

ServiceResolved resolved(std::vector<std::pair<const char*, unsigned>> addrs,
                         std::vector<std::string> txt, std::uint16_t port = 47400,
                         const std::string& name = kOther) {
  ServiceResolved r;
  r.fullname = name;
  r.port = port;
  r.txt = std::move(txt);
  for (auto [a, scope] : addrs) r.addresses.push_back({make_address(a), scope});
  return r;
}

udp::endpoint at(const char* ip, std::uint16_t port = 47400, unsigned scope = 0) {
  auto a = make_address(ip);
  if (a.is_v6()) {
    auto v6 = a.to_v6();
    v6.scope_id(scope);
    a = v6;
  }
  return {a, port};
}

FoundService found(const Resolution& r) {
  auto* f = std::get_if<FoundService>(&r);
  if (!f) {
    ADD_FAILURE() << "not found";
    return {};
  }
  return *f;
}

TEST(JudgeResolved, OwnInstanceVersionAndAddresses) {
  // Our own instance, in other letters.
  EXPECT_EQ(judge_resolved(kOwn, resolved({{"192.168.1.4", 2}}, {"v=1"}, 47400,
                                          "KORVANE-00000000000000AA._korvane._udp.local.")),
            Resolution(IgnoreInstance{}));
  const ForgetInstance forget{kOther};
  for (const auto& txt : std::vector<std::vector<std::string>>{{"v=2"}, {"v=1.0"}, {}, {"v"}}) {
    EXPECT_EQ(judge_resolved(kOwn, resolved({{"192.168.1.4", 2}}, txt)), Resolution(forget));
  }
  // Nothing worth dialing.
  EXPECT_EQ(judge_resolved(kOwn, resolved({{"203.0.113.5", 2}, {"100.101.102.103", 2}}, {"v=1"})),
            Resolution(forget));
  EXPECT_EQ(judge_resolved(kOwn, resolved({{"172.16.0.2", 2}}, {"v=1"})), Resolution(forget));
  EXPECT_EQ(judge_resolved(kOwn, resolved({{"fd7a:115c:a1e0::5", 2}}, {"v=1"})),
            Resolution(forget));
  EXPECT_EQ(judge_resolved(kOwn, resolved({{"192.168.1.4", 2}}, {"v=1"}, 0)), Resolution(forget));
  EXPECT_EQ(judge_resolved(kOwn, resolved({}, {"v=1"})), Resolution(forget));

  // Link-local IPv6 only when nothing else is left; IPv4 first; scopes only on link-local.
  auto f = found(judge_resolved(
      kOwn, resolved({{"fe80::1", 7}, {"192.168.1.4", 7}, {"fd00::4", 7}}, {"V=1"})));
  EXPECT_EQ(f.addrs, (std::vector<udp::endpoint>{at("192.168.1.4"), at("fd00::4")}));
  EXPECT_EQ(f.addrs[1].address().to_v6().scope_id(), 0u);
  f = found(judge_resolved(kOwn, resolved({{"fe80::1", 7}, {"fe80::2", 7}}, {"v=1"})));
  EXPECT_EQ(f.addrs,
            (std::vector<udp::endpoint>{at("fe80::1", 47400, 7), at("fe80::2", 47400, 7)}));
  EXPECT_EQ(f.addrs[0].address().to_v6().scope_id(), 7u);

  // Repeats go; ten addresses are cut to eight after sorting.
  std::vector<std::pair<const char*, unsigned>> many = {
      {"fd00::1", 1},  {"10.0.0.1", 1}, {"10.0.0.2", 1}, {"10.0.0.1", 1},
      {"10.0.0.3", 1}, {"10.0.0.4", 1}, {"10.0.0.5", 1}, {"10.0.0.6", 1},
      {"10.0.0.7", 1}, {"fd00::2", 1},  {"10.0.0.8", 1}};
  f = found(judge_resolved(kOwn, resolved(many, {"v=1"})));
  EXPECT_EQ(f.addrs, (std::vector<udp::endpoint>{at("10.0.0.1"), at("10.0.0.2"), at("10.0.0.3"),
                                                 at("10.0.0.4"), at("10.0.0.5"), at("10.0.0.6"),
                                                 at("10.0.0.7"), at("10.0.0.8")}));
  EXPECT_EQ(f.fullname, kOther);
}

TEST(JudgeResolved, PairingWindowAndName) {
  struct Case {
    std::vector<std::string> txt;
    bool pairing;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {{"v=1", "pair=1", "n=desk"}, true, "desk"},
      {{"v=1", "pair=1", "n=  desk  "}, true, "desk"},
      {{"v=1", "pair=yes", "n=desk"}, false, std::nullopt},
      {{"v=1", "n=desk"}, false, std::nullopt},
      {{"v=1", "pair=1", "n=   "}, true, std::nullopt},
      {{"v=1", "pair=1", "n=" + std::string(201, 'x')}, true, std::nullopt},
      {{"v=1", "pair=1", "n=" + std::string(200, 'x')}, true, std::string(200, 'x')},
      {{"v=1", "pair=1"}, true, std::nullopt},
      {{"v=1", "PAIR=1", "N=desk"}, true, "desk"},
  };
  for (const auto& c : cases) {
    auto f = found(judge_resolved(kOwn, resolved({{"192.168.1.4", 2}}, c.txt)));
    EXPECT_EQ(f.pairing, c.pairing) << c.txt.back();
    EXPECT_EQ(f.name, c.name) << c.txt.back();
  }
}

TEST(TakeBrowseEvent, KeepsTheMapAndFeedsTheGate) {
  FoundServices services;
  auto [gate, gate_rx] = kr_rt::make_unbounded_queue<FoundService>();
  take_browse_event(kOwn, resolved({{"192.168.1.4", 2}}, {"v=1", "pair=1", "n=desk"}), services,
                    gate);
  ASSERT_TRUE(services.find(kOther));
  auto sent = gate_rx.try_recv();
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*services.find(kOther), sent.value());

  // Another version forgets it and tells the gate nothing.
  take_browse_event(kOwn, resolved({{"192.168.1.4", 2}}, {"v=2"}), services, gate);
  EXPECT_FALSE(services.find(kOther));
  EXPECT_FALSE(gate_rx.try_recv().ok());

  take_browse_event(kOwn, resolved({{"192.168.1.4", 2}}, {"v=1"}), services, gate);
  ASSERT_TRUE(services.find(kOther));
  take_browse_event(kOwn, ServiceRemoved{"_korvane._udp.local.", kOther}, services, gate);
  EXPECT_FALSE(services.find(kOther));
  // A removal of an instance never resolved changes nothing.
  take_browse_event(kOwn, ServiceRemoved{"_korvane._udp.local.", "x._korvane._udp.local."},
                    services, gate);
  EXPECT_EQ(services.size(), 0u);

  // With the gate gone the map is still kept.
  { auto gone = std::move(gate_rx); }
  take_browse_event(kOwn, resolved({{"192.168.1.4", 2}}, {"v=1"}), services, gate);
  EXPECT_TRUE(services.find(kOther));
}

TEST(ResponderEvents, ErrorsAreWarnings) {
  testing::LogCapture log;
  log_responder_event({ResponderEvent::Kind::error, "socket closed"});
  log_responder_event({ResponderEvent::Kind::message_sent, "announcement"});  // DEBUG: not kept
  EXPECT_EQ(log.lines_of("kr_link::discovery"),
            std::vector<std::string>{
                "WARNING kr_link::discovery: mDNS failed (socket closed): other computers may not "
                "find this one by itself; a typed address still works"});
}

// Across two namespaces: our browse task finds python-zeroconf's service and another endpoint
// of ours, ignores its own announcement, and closes the gate's queue when the responder stops.
TEST(BrowseTaskNetns, FindsComputersAndFeedsTheGate) {
  kr_link::testing::NetnsPair net;
  std::shared_ptr<Responder> ours, theirs;
  net.run_in(0, [&] {
    ResponderOptions o;
    o.interfaces = {net.link(0)};
    auto r = Responder::start(std::move(o));
    ASSERT_TRUE(r.ok()) << r.error();
    ours = std::move(r).value();
  });
  net.run_in(1, [&] {
    ResponderOptions o;
    o.interfaces = {net.link(1)};
    auto r = Responder::start(std::move(o));
    ASSERT_TRUE(r.ok()) << r.error();
    theirs = std::move(r).value();
  });
  ASSERT_TRUE(ours && theirs);
  auto own = make_announcement(random_u64(), ours, 47400);
  auto other = make_announcement(random_u64(), theirs, 47401);
  ASSERT_TRUE(announce(own, std::nullopt).ok());
  ASSERT_TRUE(announce(other, "desk").ok());

  auto runtime = kr_rt::Runtime::start({.workers = 1, .blocking_threads = 1}).value();
  auto services = std::make_shared<FoundServices>();
  auto [gate, gate_rx] = kr_rt::make_unbounded_queue<FoundService>();
  auto browse = ours->browse(kServiceType);
  ASSERT_TRUE(browse.ok());
  runtime->spawn(browse_task(own.full_name, std::move(browse).value(), services, std::move(gate)));

  const std::string python = "korvane-00000000000000cc." + std::string(kServiceType);
  kr_link::testing::Child py(
      net.ns(1), {"/usr/bin/python3", KR_TEST_DIR "/zeroconf_announce.py",
                  "korvane-00000000000000cc", kr_link::testing::NetnsPair::address(1), "47402"});
  // Python starts slowly on a loaded machine.
  ASSERT_EQ(py.read_line(60s), "registered");

  // An announcement missed here is recovered by the browser's next query: after a start of up
  // to a minute, that comes within 32 s.
  std::optional<FoundService> ours_found, python_found;
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  while (!(ours_found && python_found)) {
    auto next = gate_rx.recv_until(deadline);
    ASSERT_TRUE(next.ok()) << "the gate was not handed both computers";
    EXPECT_NE(next->fullname, own.full_name);
    if (next->fullname == other.full_name) ours_found = next.value();
    if (next->fullname == python) python_found = next.value();
  }
  const udp::endpoint b_at(make_address(kr_link::testing::NetnsPair::address(1)), 47401);
  EXPECT_EQ(ours_found->addrs, std::vector<udp::endpoint>{b_at});
  EXPECT_TRUE(ours_found->pairing);
  EXPECT_EQ(ours_found->name, "desk");
  EXPECT_EQ(python_found->addrs,
            std::vector<udp::endpoint>{
                udp::endpoint(make_address(kr_link::testing::NetnsPair::address(1)), 47402)});
  EXPECT_FALSE(python_found->pairing);
  EXPECT_EQ(python_found->name, std::nullopt);
  EXPECT_EQ(services->pairing_windows().size(), 1u);
  EXPECT_FALSE(services->find(own.full_name));

  // Python's goodbye takes it out of the map.
  py.close_stdin();
  const auto gone_by = std::chrono::steady_clock::now() + 20s;
  while (services->find(python) && std::chrono::steady_clock::now() < gone_by) {
    (void)gate_rx.recv_for(100ms);
  }
  EXPECT_FALSE(services->find(python));

  // The responder stops: the browse task ends and the gate's queue closes.
  ours->shutdown();
  for (;;) {
    auto next = gate_rx.recv_until(std::chrono::steady_clock::now() + 20s);
    if (!next.ok()) {
      EXPECT_EQ(next.error(), kr_rt::RecvError::closed);
      break;
    }
  }
  theirs->shutdown();
  runtime->stop();
  runtime->join();
}

}  // namespace
}  // namespace kr_link::discovery
