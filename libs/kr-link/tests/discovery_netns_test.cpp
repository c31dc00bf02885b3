// The mDNS responder and browser over a real network: two network namespaces joined by a
// veth pair, our endpoint on each side, and python-zeroconf as an independent other side.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kr_link/discovery/announcement.hpp"
#include "kr_link/discovery/responder.hpp"
#include "kr_test/netns.hpp"

namespace kr_link::discovery {
namespace {

using namespace std::chrono_literals;
using kr_link::testing::Child;
using kr_link::testing::NetnsPair;

// Generous bounds: the tests wait for events, never for a time.
constexpr auto kEventLimit = 15s;

std::shared_ptr<Responder> start_in(const NetnsPair& net, int side) {
  std::shared_ptr<Responder> r;
  net.run_in(side, [&] {
    ResponderOptions o;
    o.interfaces = {net.link(side)};
    auto started = Responder::start(std::move(o));
    if (started)
      r = std::move(started).value();
    else
      ADD_FAILURE() << started.error();
  });
  return r;
}

// Waits for the resolution of `fullname` that `accept` takes.
std::optional<ServiceResolved> wait_resolved(
    kr_rt::Receiver<BrowseEvent>& rx, const std::string& fullname,
    const std::function<bool(const ServiceResolved&)>& accept = [](const auto&) { return true; }) {
  auto deadline = std::chrono::steady_clock::now() + kEventLimit;
  for (;;) {
    auto ev = rx.recv_until(deadline);
    if (!ev) return std::nullopt;
    if (auto* r = std::get_if<ServiceResolved>(&ev.value());
        r && r->fullname == fullname && accept(*r)) {
      return *r;
    }
  }
}

bool wait_removed(kr_rt::Receiver<BrowseEvent>& rx, const std::string& fullname) {
  auto deadline = std::chrono::steady_clock::now() + kEventLimit;
  for (;;) {
    auto ev = rx.recv_until(deadline);
    if (!ev) return false;
    if (auto* r = std::get_if<ServiceRemoved>(&ev.value()); r && r->fullname == fullname)
      return true;
  }
}

bool has_address(const ServiceResolved& r, const std::string& ip) {
  for (const auto& a : r.addresses) {
    if (a.address.to_string() == ip) return true;
  }
  return false;
}

bool is_hex16(const std::string& s) {
  return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(DiscoveryNetns, TwoEndpointsFindEachOther) {
  NetnsPair net;
  auto a = start_in(net, 0);
  auto b = start_in(net, 1);
  ASSERT_TRUE(a && b);
  auto ann_a = make_announcement(random_u64(), a, 47400);
  auto ann_b = make_announcement(random_u64(), b, 47401);
  ASSERT_TRUE(announce(ann_a, std::nullopt).ok());
  ASSERT_TRUE(announce(ann_b, "desk").ok());
  auto seen_by_a = a->browse(kServiceType);
  auto seen_by_b = b->browse(kServiceType);
  ASSERT_TRUE(seen_by_a.ok() && seen_by_b.ok());

  auto b_found = wait_resolved(*seen_by_a, ann_b.full_name);
  ASSERT_TRUE(b_found) << "a did not find b";
  EXPECT_EQ(b_found->port, 47401);
  EXPECT_TRUE(has_address(*b_found, NetnsPair::address(1)));
  ASSERT_EQ(b_found->txt.size(), 4u);
  EXPECT_EQ(b_found->txt[0], "v=1");
  EXPECT_EQ(b_found->txt[1], "pair=1");
  EXPECT_EQ(b_found->txt[2], "n=desk");
  EXPECT_TRUE(is_hex16(b_found->txt[3].substr(2))) << b_found->txt[3];

  // Each announcement with the window open draws a new `w` under the same name.
  ASSERT_TRUE(announce(ann_b, "desk").ok());
  auto again = wait_resolved(*seen_by_a, ann_b.full_name, [&](const auto& r) {
    return r.txt.size() == 4 && r.txt[3] != b_found->txt[3];
  });
  ASSERT_TRUE(again) << "a did not see b's new announcement";
  EXPECT_EQ(again->txt[2], "n=desk");
  EXPECT_TRUE(is_hex16(again->txt[3].substr(2))) << again->txt[3];

  auto a_found = wait_resolved(*seen_by_b, ann_a.full_name);
  ASSERT_TRUE(a_found) << "b did not find a";
  EXPECT_EQ(a_found->port, 47400);
  EXPECT_TRUE(has_address(*a_found, NetnsPair::address(0)));
  EXPECT_EQ(a_found->txt, std::vector<std::string>{"v=1"});

  // Closing the window: the same name again, with `v` alone.
  ASSERT_TRUE(announce(ann_b, std::nullopt).ok());
  auto closed =
      wait_resolved(*seen_by_a, ann_b.full_name, [](const auto& r) { return r.txt.size() == 1; });
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->txt, std::vector<std::string>{"v=1"});

  // A responder that stops says goodbye, and the other side lets the service go.
  b->shutdown();
  EXPECT_TRUE(wait_removed(*seen_by_a, ann_b.full_name));
  auto after = announce(ann_b, std::nullopt);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "mDNS announcement failed: the mDNS responder has stopped");
  // Its browse channel closes once what it still held is read.
  auto end = seen_by_b->recv_for(kEventLimit);
  while (end.ok()) end = seen_by_b->recv_for(kEventLimit);
  EXPECT_EQ(end.error(), kr_rt::RecvError::closed);
}

bool wait_event(kr_rt::Receiver<ResponderEvent>& rx, ResponderEvent::Kind kind) {
  auto deadline = std::chrono::steady_clock::now() + kEventLimit;
  for (;;) {
    auto ev = rx.recv_until(deadline);
    if (!ev) return false;
    if (ev->kind == kind) return true;
  }
}

TEST(DiscoveryNetns, ReportsItsWorkAndFollowsItsInterfaces) {
  NetnsPair net;
  auto r = start_in(net, 0);
  ASSERT_TRUE(r);
  auto events = r->subscribe();
  ASSERT_TRUE(events.ok());

  // The responder's own checks, before anything is handed over.
  auto good = service_record(make_announcement(1, r, 47400), std::nullopt, 0).value();
  auto bad_type = good;
  bad_type.service_type = *DnsName::from_text("korvane._udp.local.");
  auto bad_host = good;
  bad_host.host_name = *DnsName::from_text("korvane-1.lan.");
  auto not_an_instance = good;
  not_an_instance.full_name = *DnsName::from_text("x._other._udp.local.");
  for (const auto* s : {&bad_type, &bad_host, &not_an_instance}) {
    EXPECT_FALSE(r->register_service(*s).ok());
  }
  EXPECT_FALSE(r->browse("_korvane.local.").ok());

  ASSERT_TRUE(r->register_service(good).ok());
  EXPECT_TRUE(wait_event(*events, ResponderEvent::Kind::message_sent));

  // Kept off its only interface, it leaves it.
  ASSERT_TRUE(
      r->keep_off([&](const kr_sys::NetInterface& i) { return i.name == net.link(0); }).ok());
  EXPECT_TRUE(wait_event(*events, ResponderEvent::Kind::interface_removed));
  r->shutdown();
  EXPECT_FALSE(r->running());
  EXPECT_FALSE(r->subscribe().ok());
}

// Reads one block of "key value" lines from the browsing script.
std::optional<std::multimap<std::string, std::string>> read_block(Child& py) {
  std::multimap<std::string, std::string> block;
  for (;;) {
    auto line = py.read_line(kEventLimit);
    if (!line) return std::nullopt;
    if (*line == "end") return block;
    auto sp = line->find(' ');
    if (sp == std::string::npos) continue;
    block.emplace(line->substr(0, sp), line->substr(sp + 1));
  }
}

std::vector<std::string> values(const std::multimap<std::string, std::string>& m,
                                const std::string& k) {
  std::vector<std::string> out;
  for (auto [it, end] = m.equal_range(k); it != end; ++it) out.push_back(it->second);
  return out;
}

TEST(DiscoveryNetns, ZeroconfSeesOurService) {
  NetnsPair net;
  auto r = start_in(net, 0);
  ASSERT_TRUE(r);
  auto ann = make_announcement(random_u64(), r, 47400);
  ASSERT_TRUE(announce(ann, "desk").ok());

  Child py(net.ns(1),
           {"/usr/bin/python3", KR_TEST_DIR "/zeroconf_browse.py", NetnsPair::address(1)});
  auto block = read_block(py);
  ASSERT_TRUE(block) << "python-zeroconf did not resolve our service";
  EXPECT_EQ(values(*block, "name"), std::vector<std::string>{ann.full_name});
  EXPECT_EQ(values(*block, "server"), std::vector<std::string>{ann.host_name});
  EXPECT_EQ(values(*block, "port"), std::vector<std::string>{"47400"});
  // Our IPv4 address on that link, and its IPv6 link-local one.
  auto addresses = values(*block, "address");
  EXPECT_EQ(std::count(addresses.begin(), addresses.end(), NetnsPair::address(0)), 1);
  for (const auto& a : addresses) {
    EXPECT_TRUE(a == NetnsPair::address(0) || a.rfind("fe80:", 0) == 0) << a;
  }
  auto txt = values(*block, "txt");
  ASSERT_EQ(txt.size(), 4u);
  EXPECT_EQ(txt[0], "v=1");
  EXPECT_EQ(txt[1], "pair=1");
  EXPECT_EQ(txt[2], "n=desk");
  EXPECT_EQ(txt[3].substr(0, 2), "w=");
  EXPECT_TRUE(is_hex16(txt[3].substr(2))) << txt[3];
  EXPECT_EQ(ann.instance_name.size(), 24u);
}

TEST(DiscoveryNetns, OurBrowserSeesAZeroconfService) {
  NetnsPair net;
  auto r = start_in(net, 0);
  ASSERT_TRUE(r);
  auto seen = r->browse(kServiceType);
  ASSERT_TRUE(seen.ok());

  const std::string instance = "korvane-00000000000000aa";
  Child py(net.ns(1), {"/usr/bin/python3", KR_TEST_DIR "/zeroconf_announce.py", instance,
                       NetnsPair::address(1), "47402"});
  ASSERT_EQ(py.read_line(kEventLimit), "registered");
  auto found = wait_resolved(*seen, instance + "." + std::string(kServiceType));
  ASSERT_TRUE(found) << "python-zeroconf's service was not resolved";
  EXPECT_EQ(found->port, 47402);
  EXPECT_TRUE(has_address(*found, NetnsPair::address(1)));
  EXPECT_EQ(found->txt, (std::vector<std::string>{"v=1", "n=python"}));

  // Its goodbye takes the service away.
  py.close_stdin();
  EXPECT_TRUE(wait_removed(*seen, instance + "." + std::string(kServiceType)));
  EXPECT_EQ(py.wait(kEventLimit), 0);
}

}  // namespace
}  // namespace kr_link::discovery
