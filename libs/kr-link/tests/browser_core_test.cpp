#include "kr_link/discovery/browser_core.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "kr_link/discovery/responder_core.hpp"

namespace kr_link::discovery {
namespace {

DnsName name(std::string_view text) {
  return *DnsName::from_text(text);
}

const char* kType = "_korvane._udp.local.";
const char* kFull = "korvane-0123456789abcdef._korvane._udp.local.";
const char* kHost = "korvane-0123456789abcdef.local.";

ResourceRecord rec(std::string_view n, std::uint16_t type, std::uint32_t ttl, RecordData data,
                   bool flush = false) {
  ResourceRecord r;
  r.name = name(n);
  r.type = type;
  r.ttl = ttl;
  r.cache_flush = flush;
  r.data = std::move(data);
  return r;
}

ResourceRecord ptr(std::uint32_t ttl = 4500) {
  return rec(kType, rr_type::ptr, ttl, PtrData{name(kFull)});
}
ResourceRecord srv(std::uint16_t port = 47400) {
  return rec(kFull, rr_type::srv, 120, SrvData{0, 0, port, name(kHost)}, true);
}
ResourceRecord txt(std::vector<std::string> s = {"v=1"}) {
  return rec(kFull, rr_type::txt, 4500, TxtData{std::move(s)}, true);
}
ResourceRecord a(const char* addr, std::uint32_t ttl = 120) {
  return rec(kHost, rr_type::a, ttl, AData{asio::ip::make_address_v4(addr)}, true);
}

Message response(std::vector<ResourceRecord> answers) {
  Message m;
  m.flags = kFlagResponse | kFlagAuthoritative;
  m.answers = std::move(answers);
  return m;
}

std::vector<Question> questions(const std::vector<Outgoing>& out) {
  std::vector<Question> qs;
  for (const auto& o : out)
    qs.insert(qs.end(), o.message.questions.begin(), o.message.questions.end());
  return qs;
}

TEST(BrowserCore, QueriesTheServiceTypeAtDoublingIntervals) {
  BrowserCore b(name(kType));
  EXPECT_FALSE(b.next_deadline());
  b.start(100);
  std::vector<std::uint64_t> sent;
  for (std::uint64_t now = 100; now <= 32'100; now += 50) {
    auto out = b.poll(now);
    if (out.empty()) continue;
    sent.push_back(now);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].message.is_response());
    ASSERT_EQ(out[0].message.questions.size(), 1u);
    EXPECT_EQ(out[0].message.questions[0].name, name(kType));
    EXPECT_EQ(out[0].message.questions[0].type, rr_type::ptr);
  }
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{100, 1100, 3100, 7100, 15100, 31100}));
  EXPECT_EQ(b.next_deadline(), 63'100u);
}

// Only the pointer of an announcement arrived and the three asks for the rest went unanswered:
// the next query of the series asks for the rest again and leaves the pointer out of its known
// answers, so the answer carries everything once more.
TEST(BrowserCore, AMissedAnnouncementIsRecoveredByALaterQuery) {
  BrowserCore b(name(kType));
  b.start(0);
  (void)b.poll(0);
  b.on_response(10, response({ptr()}), 4);
  for (std::uint64_t now : {10, 1010, 2010}) {
    auto qs = questions(b.poll(now));
    EXPECT_NE(std::find(qs.begin(), qs.end(), Question{name(kFull), rr_type::srv, kClassIn, false}),
              qs.end())
        << now;
  }
  EXPECT_TRUE(questions(b.poll(2500)).empty()) << "three asks, then quiet until the next query";
  EXPECT_TRUE(questions(b.poll(3000)).empty());
  auto out = b.poll(3010);  // the third query of the series, two seconds after the second
  auto qs = questions(out);
  EXPECT_EQ(qs, (std::vector<Question>{{name(kType), rr_type::ptr, kClassIn, false},
                                       {name(kFull), rr_type::srv, kClassIn, false},
                                       {name(kFull), rr_type::txt, kClassIn, false}}));
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out[0].message.answers.empty()) << "the unresolved pointer is no known answer";
  b.on_response(3010, response({ptr(), srv(), txt(), a("10.211.0.2")}), 4);
  auto ev = b.take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<ServiceResolved>(ev[0]).fullname, kFull);
  // Resolved: the next query offers its pointer as a known answer and asks nothing else.
  out = b.poll(7010);
  EXPECT_EQ(questions(out), (std::vector<Question>{{name(kType), rr_type::ptr, kClassIn, false}}));
  ASSERT_EQ(out[0].message.answers.size(), 1u);
  EXPECT_EQ(out[0].message.answers[0].type, rr_type::ptr);
}

TEST(BrowserCore, ReportsAnInstanceOnceResolvedAndAsksForWhatItLacks) {
  BrowserCore b(name(kType));
  b.start(0);
  b.poll(0);
  b.on_response(10, response({ptr()}), 4);
  EXPECT_TRUE(b.take_events().empty());
  auto qs = questions(b.poll(10));
  ASSERT_EQ(qs.size(), 2u);
  EXPECT_EQ(qs[0].type, rr_type::srv);
  EXPECT_EQ(qs[1].type, rr_type::txt);
  EXPECT_EQ(qs[0].name, name(kFull));

  b.on_response(20, response({srv(), txt({"v=1", "pair=1"})}), 4);
  EXPECT_TRUE(b.take_events().empty());
  qs = questions(b.poll(1010));  // the host's addresses now, beside the second PTR query
  EXPECT_EQ(qs, (std::vector<Question>{{name(kType), rr_type::ptr, kClassIn, false},
                                       {name(kHost), rr_type::a, kClassIn, false},
                                       {name(kHost), rr_type::aaaa, kClassIn, false}}));

  auto aaaa = rec(kHost, rr_type::aaaa, 120, AaaaData{asio::ip::make_address_v6("fe80::7")}, true);
  b.on_response(1020, response({a("10.211.0.2"), aaaa}), 4);
  auto ev = b.take_events();
  ASSERT_EQ(ev.size(), 1u);
  auto& r = std::get<ServiceResolved>(ev[0]);
  EXPECT_EQ(r.fullname, kFull);
  EXPECT_EQ(r.port, 47400);
  EXPECT_EQ(r.txt, (std::vector<std::string>{"v=1", "pair=1"}));
  ASSERT_EQ(r.addresses.size(), 2u);
  EXPECT_EQ(r.addresses[0].address.to_string(), "10.211.0.2");
  EXPECT_EQ(r.addresses[1].address.to_string(), "fe80::7");
  EXPECT_EQ(r.addresses[1].ifindex, 4u);

  // The same again changes nothing; a new TXT is a new report.
  b.on_response(1100, response({ptr(), srv(), txt({"v=1", "pair=1"}), a("10.211.0.2")}), 4);
  EXPECT_TRUE(b.take_events().empty());
  b.on_response(2200, response({txt({"v=1"})}), 4);
  ev = b.take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<ServiceResolved>(ev[0]).txt, std::vector<std::string>{"v=1"});
}

TEST(BrowserCore, GoodbyeRemovesTheInstanceAfterOneSecond) {
  BrowserCore b(name(kType));
  b.start(0);
  b.on_response(0, response({ptr(), srv(), txt(), a("10.211.0.2")}), 4);
  ASSERT_EQ(b.take_events().size(), 1u);
  b.on_response(5000, response({ptr(0)}), 4);
  b.poll(5999);
  EXPECT_TRUE(b.take_events().empty());
  b.poll(6000);
  auto ev = b.take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<ServiceRemoved>(ev[0]), (ServiceRemoved{kType, kFull}));
}

TEST(BrowserCore, RecordsExpireWithTheirLifetimeAndAreRefreshedBefore) {
  BrowserCore b(name(kType));
  b.on_response(0, response({ptr(100), srv(), txt(), a("10.211.0.2")}), 4);
  ASSERT_EQ(b.take_events().size(), 1u);
  // The PTR lives 100 s: asked for again at 80 % of that.
  bool asked = false;
  for (std::uint64_t now = 0; now <= 80'000; now += 1000) {
    for (const auto& q : questions(b.poll(now))) {
      asked = asked || (q.type == rr_type::ptr && now >= 80'000);
      EXPECT_FALSE(q.type == rr_type::ptr && now < 80'000) << now;
    }
  }
  EXPECT_TRUE(asked);
  b.poll(99'999);
  EXPECT_TRUE(b.take_events().empty());
  b.poll(100'000);
  ASSERT_EQ(b.take_events().size(), 1u);
}

TEST(BrowserCore, CacheFlushReplacesOlderAddresses) {
  BrowserCore b(name(kType));
  b.on_response(0, response({ptr(), srv(), txt(), a("10.211.0.2")}), 4);
  b.take_events();
  b.on_response(5000, response({a("10.211.0.9")}), 4);
  auto ev = b.take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<ServiceResolved>(ev[0]).addresses.size(), 2u);
  b.poll(6000);
  ev = b.take_events();
  ASSERT_EQ(ev.size(), 1u);
  auto& r = std::get<ServiceResolved>(ev[0]);
  ASSERT_EQ(r.addresses.size(), 1u);
  EXPECT_EQ(r.addresses[0].address.to_string(), "10.211.0.9");
}

TEST(BrowserCore, IgnoresWhatIsNotItsOwn) {
  BrowserCore b(name(kType));
  auto other_ptr =
      rec("_other._tcp.local.", rr_type::ptr, 4500, PtrData{name("x._other._tcp.local.")});
  auto stray_a =
      rec("elsewhere.local.", rr_type::a, 120, AData{asio::ip::make_address_v4("10.0.0.1")});
  Message q = response({ptr(), srv(), txt(), a("10.211.0.2")});
  q.flags = 0;  // a query carrying known answers is no news
  b.on_response(0, q, 4);
  b.on_response(0, response({other_ptr, stray_a}), 4);
  EXPECT_TRUE(b.take_events().empty());
  EXPECT_FALSE(b.next_deadline());
}

TEST(BrowserCore, KnownAnswersRideOnTheQuery) {
  BrowserCore b(name(kType));
  b.start(0);
  b.poll(0);
  b.on_response(10, response({ptr(), srv(), txt(), a("10.211.0.2")}), 4);
  auto out = b.poll(1000);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].message.answers.size(), 1u);
  EXPECT_TRUE(out[0].message.answers[0].same_record(ptr()));
  EXPECT_EQ(out[0].message.answers[0].ttl, 4499u);
}

// The two cores against each other through the codec, as two computers would talk.
TEST(BrowserCore, FindsWhatAResponderCorePublishes) {
  ResponderCore responder;
  responder.set_interfaces(0, {InterfaceAddresses{2,
                                                  {asio::ip::make_address("10.211.0.1")},
                                                  {{asio::ip::make_address("10.211.0.1"), 24}}}});
  responder.set_service(
      0, ServiceRecord{name(kFull), name(kType), name(kHost), 47400, {"v=1", "pair=1", "n=desk"}});
  BrowserCore browser(name(kType));
  // Start late, so that only answers to the browser's own queries can bring the service.
  for (std::uint64_t t = 0; t < 5000; t += 100) responder.poll(t);
  browser.start(5000);
  const asio::ip::udp::endpoint from(asio::ip::make_address("10.211.0.2"), kMdnsPort);
  std::vector<BrowseEvent> events;
  for (std::uint64_t t = 5000; t < 8000 && events.empty(); t += 100) {
    for (auto& q : browser.poll(t)) {
      auto wire = encode_message(q.message);
      ASSERT_TRUE(wire.ok());
      responder.on_query(t, *decode_message(*wire), 2, IpFamily::v4, from);
    }
    for (auto& r : responder.poll(t)) {
      auto wire = encode_message(r.message);
      ASSERT_TRUE(wire.ok());
      browser.on_response(t, *decode_message(*wire), 2);
    }
    events = browser.take_events();
  }
  ASSERT_EQ(events.size(), 1u);
  const auto& r = std::get<ServiceResolved>(events[0]);
  EXPECT_EQ(r.fullname, kFull);
  EXPECT_EQ(r.port, 47400);
  EXPECT_EQ(r.txt, (std::vector<std::string>{"v=1", "pair=1", "n=desk"}));
  ASSERT_EQ(r.addresses.size(), 1u);
  EXPECT_EQ(r.addresses[0].address.to_string(), "10.211.0.1");

  responder.goodbye(9000);
  for (auto& g : responder.poll(9000)) browser.on_response(9000, g.message, 2);
  browser.poll(10'000);
  events = browser.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ServiceRemoved>(events[0]));
}

}  // namespace
}  // namespace kr_link::discovery

namespace kr_link::discovery {
namespace {

// One spoofed instance's whole announcement: four records.
Message stranger(std::uint32_t i) {
  std::string inst = "s" + std::to_string(i) + "._korvane._udp.local.";
  std::string host = "s" + std::to_string(i) + ".local.";
  auto addr = asio::ip::make_address_v4(0x0ad30000u | (i % 200 + 10));
  return response({rec(kType, rr_type::ptr, 4500, PtrData{name(inst)}),
                   rec(inst, rr_type::srv, 120, SrvData{0, 0, 9, name(host)}, true),
                   rec(inst, rr_type::txt, 4500, TxtData{{"v=1"}}, true),
                   rec(host, rr_type::a, 120, AData{addr}, true)});
}

std::size_t resolved(const std::vector<BrowseEvent>& ev, const std::string& fullname) {
  return static_cast<std::size_t>(std::count_if(ev.begin(), ev.end(), [&](const auto& e) {
    auto* r = std::get_if<ServiceResolved>(&e);
    return r && r->fullname == fullname;
  }));
}

TEST(BrowserCore, AFullCacheMakesRoomForAComputerThatAnnouncesItself) {
  BrowserCore b(name(kType));
  std::uint64_t now = 0;
  std::uint32_t n = 0;
  // Strangers fill the cache and go on coming.
  for (; n < kMaxCachedRecords; ++n) b.on_response(now += 1, stranger(n), 4);
  EXPECT_EQ(b.cached_records(), kMaxCachedRecords);
  auto ev = b.take_events();
  EXPECT_EQ(resolved(ev, "s0._korvane._udp.local."), 1u);
  // The earliest strangers were dropped to make room, and said to be gone.
  EXPECT_TRUE(std::any_of(ev.begin(), ev.end(), [](const auto& e) {
    auto* r = std::get_if<ServiceRemoved>(&e);
    return r && r->fullname == "s0._korvane._udp.local.";
  }));

  // A real computer announces itself into the full cache: it is seen at once.
  b.on_response(now += 1, response({ptr(), srv(), txt(), a("10.211.0.2")}), 4);
  ev = b.take_events();
  ASSERT_EQ(resolved(ev, kFull), 1u);
  EXPECT_EQ(b.cached_records(), kMaxCachedRecords);

  // Further strangers push it out only after every older record went.
  for (std::uint32_t k = 0; k < 100; ++k) b.on_response(now += 1, stranger(n++), 4);
  ev = b.take_events();
  EXPECT_FALSE(std::any_of(ev.begin(), ev.end(), [](const auto& e) {
    return std::holds_alternative<ServiceRemoved>(e) &&
           std::get<ServiceRemoved>(e).fullname == kFull;
  }));
  EXPECT_LE(b.cached_records(), kMaxCachedRecords);
  // Its next announcement refreshes it, so it outlives strangers that came before.
  b.on_response(now += 1, response({ptr(), srv(), txt(), a("10.211.0.2")}), 4);
  for (std::uint32_t k = 0; k < 200; ++k) b.on_response(now += 1, stranger(n++), 4);
  ev = b.take_events();
  EXPECT_FALSE(std::any_of(ev.begin(), ev.end(), [](const auto& e) {
    return std::holds_alternative<ServiceRemoved>(e) &&
           std::get<ServiceRemoved>(e).fullname == kFull;
  }));
}

TEST(BrowserCore, AnInstanceReportsAtMostABoundedNumberOfAddresses) {
  BrowserCore b(name(kType));
  std::vector<ResourceRecord> rs = {ptr(), srv(), txt()};
  for (unsigned i = 0; i < 3 * kMaxResolvedAddresses; ++i) {
    rs.push_back(
        rec(kHost, rr_type::a, 120, AData{asio::ip::make_address_v4(0x0ad30100u + i)}, false));
  }
  b.on_response(0, response(rs), 4);
  auto ev = b.take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<ServiceResolved>(ev[0]).addresses.size(), kMaxResolvedAddresses);
}

}  // namespace
}  // namespace kr_link::discovery

namespace kr_link::discovery {
namespace {

// Rounds of strangers: whole announcements, lone pointers that never resolve, and goodbyes.
// After the first round nothing the browser keeps grows any more.
TEST(BrowserCore, RoundsOfStrangersGrowNothingAfterTheFirst) {
  BrowserCore b(name(kType));
  b.start(0);
  std::uint64_t now = 0;
  std::uint32_t n = 0;
  std::vector<std::size_t> records, entries;
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 2000; ++i) {
      b.on_response(now += 1, stranger(n++), 4);
      std::string lone = "lone" + std::to_string(n) + "._korvane._udp.local.";
      b.on_response(now, response({rec(kType, rr_type::ptr, 4500, PtrData{name(lone)})}), 4);
      if (i % 100 == 0) (void)b.poll(now);
    }
    (void)b.take_events();
    records.push_back(b.cached_records());
    entries.push_back(b.instance_entries());
  }
  for (std::size_t r = 1; r < records.size(); ++r) {
    EXPECT_EQ(records[r], records[0]) << "round " << r;
    EXPECT_LE(entries[r], entries[0]) << "round " << r;
  }
  EXPECT_EQ(records[0], kMaxCachedRecords);
  EXPECT_LE(entries[0], 4 * kMaxCachedRecords);
}

}  // namespace
}  // namespace kr_link::discovery
