#include "kr_link/discovery/responder_core.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kr_link::discovery {
namespace {

DnsName name(std::string_view text) {
  return *DnsName::from_text(text);
}

const char* kType = "_korvane._udp.local.";
const char* kFull = "korvane-0123456789abcdef._korvane._udp.local.";
const char* kHost = "korvane-0123456789abcdef.local.";

ServiceRecord service(std::vector<std::string> txt = {"v=1"}) {
  return ServiceRecord{name(kFull), name(kType), name(kHost), 47400, std::move(txt)};
}

// Each address on a /24 (IPv4) or /64 (IPv6) link.
InterfaceAddresses itf(unsigned index, std::vector<const char*> addrs) {
  InterfaceAddresses i{index, {}, {}};
  for (auto a : addrs) {
    auto ip = asio::ip::make_address(a);
    i.addresses.push_back(ip);
    i.prefixes.push_back(LinkPrefix{ip, ip.is_v4() ? 24u : 64u});
  }
  return i;
}

const asio::ip::udp::endpoint kPeer(asio::ip::make_address("10.211.0.2"), kMdnsPort);

Message query(std::vector<Question> qs) {
  Message m;
  m.questions = std::move(qs);
  return m;
}

const ResourceRecord* find(const std::vector<ResourceRecord>& rs, std::uint16_t type) {
  auto it = std::find_if(rs.begin(), rs.end(), [&](const auto& r) { return r.type == type; });
  return it == rs.end() ? nullptr : &*it;
}

// A responder serving two interfaces; settled: its announcements are all out.
struct Started {
  ResponderCore core;
  explicit Started(bool settle = true) {
    core.set_interfaces(0, {itf(2, {"10.211.0.1", "fe80::1"}), itf(3, {"192.168.7.1"})});
    core.set_service(0, service());
    core.poll(0);
    for (std::uint64_t t = 0; settle && t <= 4000; t += 500) core.poll(t);
  }
};

TEST(ResponderCore, AnnouncesEveryRecordOnEachInterfaceThreeTimes) {
  ResponderCore core;
  core.set_interfaces(0, {itf(2, {"10.211.0.1", "fe80::1"}), itf(3, {"192.168.7.1"})});
  EXPECT_FALSE(core.next_deadline());  // nothing to announce yet
  core.set_service(500, service());
  std::vector<std::uint64_t> times;
  for (std::uint64_t now = 500; now < 10'000; now += 100) {
    for (auto& o : core.poll(now)) {
      times.push_back(now);
      EXPECT_FALSE(o.unicast_to);
      EXPECT_FALSE(o.family);
      const auto& as = o.message.answers;
      EXPECT_TRUE(o.message.is_response());
      ASSERT_TRUE(find(as, rr_type::srv));
      EXPECT_EQ(std::get<SrvData>(find(as, rr_type::srv)->data).port, 47400);
      EXPECT_TRUE(find(as, rr_type::srv)->cache_flush);
      EXPECT_FALSE(find(as, rr_type::ptr)->cache_flush);
      EXPECT_EQ(std::get<TxtData>(find(as, rr_type::txt)->data).strings,
                std::vector<std::string>{"v=1"});
      // Each interface publishes only its own addresses.
      auto count = [&](std::uint16_t t) {
        return std::count_if(as.begin(), as.end(), [&](const auto& r) { return r.type == t; });
      };
      if (o.ifindex == 2) {
        EXPECT_EQ(count(rr_type::a), 1);
        EXPECT_EQ(count(rr_type::aaaa), 1);
      } else {
        EXPECT_EQ(o.ifindex, 3u);
        EXPECT_EQ(count(rr_type::a), 1);
        EXPECT_EQ(count(rr_type::aaaa), 0);
        EXPECT_EQ(std::get<AData>(find(as, rr_type::a)->data).address.to_string(), "192.168.7.1");
      }
    }
  }
  EXPECT_EQ(times, (std::vector<std::uint64_t>{500, 500, 1500, 1500, 3500, 3500}));
  EXPECT_FALSE(core.next_deadline());
}

TEST(ResponderCore, ChangedTxtIsAnnouncedAgainUnderTheSameName) {
  Started s;
  s.core.set_service(5000, service({"v=1", "pair=1", "n=desk", "w=00000000000000ff"}));
  ASSERT_EQ(s.core.services().size(), 1u);
  auto out = s.core.poll(5000);
  ASSERT_EQ(out.size(), 2u);
  const auto* txt = find(out[0].message.answers, rr_type::txt);
  ASSERT_TRUE(txt);
  EXPECT_TRUE(txt->cache_flush);
  EXPECT_EQ(std::get<TxtData>(txt->data).strings.size(), 4u);
}

TEST(ResponderCore, AnswersQuestionsWithAdditionalRecords) {
  Started s;
  struct Case {
    const char* what;
    Question q;
    std::vector<std::uint16_t> answers;
    std::vector<std::uint16_t> additionals;
  };
  const Case cases[] = {
      {"service type",
       {name(kType), rr_type::ptr, kClassIn, false},
       {rr_type::ptr},
       {rr_type::srv, rr_type::txt, rr_type::a, rr_type::aaaa}},
      {"instance SRV",
       {name(kFull), rr_type::srv, kClassIn, false},
       {rr_type::srv},
       {rr_type::a, rr_type::aaaa}},
      {"instance ANY, other letter case",
       {name("KORVANE-0123456789ABCDEF._korvane._udp.local."), rr_type::any, kClassAny, false},
       {rr_type::srv, rr_type::txt},
       {rr_type::a, rr_type::aaaa}},
      {"host A", {name(kHost), rr_type::a, kClassIn, false}, {rr_type::a}, {}},
      {"service enumeration",
       {name("_services._dns-sd._udp.local."), rr_type::ptr, kClassIn, false},
       {rr_type::ptr},
       {}},
      {"asked with the unicast bit",
       {name(kHost), rr_type::aaaa, kClassIn, true},
       {rr_type::aaaa},
       {}},
  };
  std::uint64_t now = 10'000;
  for (const auto& c : cases) {
    now += 2000;  // clear of the once-a-second rule
    s.core.on_query(now, query({c.q}), 2, IpFamily::v4, kPeer);
    auto out = s.core.poll(now);
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(out[0].ifindex, 2u);
    EXPECT_EQ(out[0].family, IpFamily::v4);
    EXPECT_FALSE(out[0].unicast_to) << c.what;
    std::vector<std::uint16_t> an, ad;
    for (auto& r : out[0].message.answers) an.push_back(r.type);
    for (auto& r : out[0].message.additionals) ad.push_back(r.type);
    EXPECT_EQ(an, c.answers) << c.what;
    EXPECT_EQ(ad, c.additionals) << c.what;
  }
}

TEST(ResponderCore, StaysSilentWhenItShould) {
  Started s;
  const Question ptr{name(kType), rr_type::ptr, kClassIn, false};
  struct Case {
    const char* what;
    Message m;
    unsigned ifindex;
  };
  Message known = query({ptr});
  known.answers.push_back(s.core.records_on(2)[0]);  // the PTR, full lifetime
  Message response = query({ptr});
  response.flags = kFlagResponse;
  Message other = query({{name("_other._tcp.local."), rr_type::ptr, kClassIn, false}});
  Message wrong_type = query({{name(kHost), rr_type::txt, kClassIn, false}});
  const Case cases[] = {
      {"answer already known", known, 2},
      {"a response, not a query", response, 2},
      {"someone else's name", other, 2},
      {"a type not held", wrong_type, 2},
      {"an interface not served", query({ptr}), 9},
  };
  for (const auto& c : cases) {
    s.core.on_query(20'000, c.m, c.ifindex, IpFamily::v4, kPeer);
    EXPECT_TRUE(s.core.poll(20'000).empty()) << c.what;
  }
  // A known answer past half its lifetime does not hold the answer back.
  known.answers[0].ttl = kServiceRecordTtl / 2 - 1;
  s.core.on_query(20'000, known, 2, IpFamily::v4, kPeer);
  EXPECT_EQ(s.core.poll(20'000).size(), 1u);
}

TEST(ResponderCore, MulticastsARecordAtMostOnceASecondPerInterface) {
  Started s(false);
  const Question ptr{name(kType), rr_type::ptr, kClassIn, false};
  // Just announced at 0 on every interface.
  s.core.on_query(900, query({ptr}), 2, IpFamily::v4, kPeer);
  EXPECT_TRUE(s.core.poll(900).empty());
  auto out = s.core.poll(1000);  // the second announcement
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(out[0].family);
  s.core.on_query(2200, query({ptr}), 2, IpFamily::v4, kPeer);
  out = s.core.poll(2200);
  ASSERT_EQ(out.size(), 1u);
  s.core.on_query(2300, query({ptr}), 2, IpFamily::v4, kPeer);
  EXPECT_TRUE(s.core.poll(2300).empty());
  // The other family on the same interface is its own path.
  s.core.on_query(2300, query({ptr}), 2, IpFamily::v6,
                  asio::ip::udp::endpoint(asio::ip::make_address("fe80::2"), kMdnsPort));
  EXPECT_EQ(s.core.poll(2300).size(), 1u);
}

TEST(ResponderCore, LegacyQueriersGetAUnicastReplyWithShortLifetimes) {
  Started s(false);
  Message q = query({{name(kType), rr_type::ptr, kClassIn, false}});
  q.id = 0x4242;
  const asio::ip::udp::endpoint from(asio::ip::make_address("10.211.0.2"), 40000);
  s.core.on_query(100, q, 2, IpFamily::v4, from);  // even right after an announcement
  auto out = s.core.poll(100);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out[0].unicast_to);
  EXPECT_EQ(*out[0].unicast_to, from);
  EXPECT_EQ(out[0].message.id, 0x4242);
  EXPECT_EQ(out[0].message.questions, q.questions);
  for (const auto* sec : {&out[0].message.answers, &out[0].message.additionals}) {
    for (const auto& r : *sec) {
      EXPECT_LE(r.ttl, kLegacyUnicastTtl);
      EXPECT_FALSE(r.cache_flush);
    }
  }
}

TEST(ResponderCore, QueriesFromSourcesOffTheInterfacesLinksGetNoAnswer) {
  struct Case {
    const char* source;
    std::uint16_t port;
    unsigned ifindex;
    bool answered;
  };
  const Case cases[] = {
      {"10.211.0.77", kMdnsPort, 2, true},    // inside 10.211.0.0/24 of interface 2
      {"10.211.0.77", 40000, 2, true},        // legacy, on link
      {"::ffff:10.211.0.9", 40000, 2, true},  // IPv4-mapped counts as IPv4
      {"169.254.3.4", 40000, 2, true},        // IPv4 link-local
      {"fe80::99", 40000, 2, true},           // IPv6 link-local
      {"10.211.1.77", 40000, 2, false},       // the next /24
      {"203.0.113.9", 40000, 2, false},       // far away
      {"203.0.113.9", kMdnsPort, 2, false},   // far away, from the mDNS port
      {"10.211.0.77", 40000, 3, false},       // on interface 2's link, arriving on 3
      {"192.168.7.200", 40000, 3, true},      // interface 3's own link
      {"2001:db8::1", 40000, 2, false},       // an IPv6 source with no IPv6 prefix there
  };
  for (const auto& c : cases) {
    Started s;
    Message q = query({{name(kType), rr_type::ptr, kClassIn, false}});
    const asio::ip::udp::endpoint from(asio::ip::make_address(c.source), c.port);
    s.core.on_query(20'000, q, c.ifindex, IpFamily::v4, from);
    EXPECT_EQ(!s.core.poll(20'000).empty(), c.answered) << c.source << " port " << c.port;
  }
}

TEST(ResponderCore, LegacyAnswersAreRateLimitedPerSourceAndOverall) {
  Started s;
  Message q = query({{name(kType), rr_type::ptr, kClassIn, false}});
  auto answered = [&](std::uint64_t now, const asio::ip::address& a) {
    s.core.on_query(now, q, 2, IpFamily::v4, asio::ip::udp::endpoint(a, 40000));
    return !s.core.poll(now).empty();
  };
  const auto one = asio::ip::make_address("10.211.0.2");
  // One source flooding for a second gets its burst and the second's refill.
  std::size_t got = 0;
  for (std::uint64_t t = 10'000; t < 11'000; ++t) got += answered(t, one);
  EXPECT_GE(got, kLegacyBurstPerSource);
  EXPECT_LE(got, kLegacyBurstPerSource + kLegacyAnswersPerSecondPerSource);
  // Many sources at once: together no more than the overall burst and its refill.
  got = 0;
  for (std::uint64_t t = 20'000; t < 21'000; ++t) {
    auto a = asio::ip::make_address_v4(0x0ad30000u | (t % 250 + 3));  // 10.211.0.3 ..
    got += answered(t, a);
  }
  EXPECT_GE(got, kLegacyBurstOverall);
  EXPECT_LE(got, kLegacyBurstOverall + kLegacyAnswersPerSecondOverall);
  // After a quiet spell the first source is answered again.
  EXPECT_TRUE(answered(40'000, one));
}

TEST(LegacyLimit, FollowsABoundedNumberOfSources) {
  LegacyLimit limit;
  // Distinct sources, each asking once, faster than their buckets refill.
  std::size_t refused = 0;
  for (std::uint32_t i = 0; i < 3 * kMaxLegacySources; ++i) {
    auto a = asio::ip::make_address_v4(0x0a000000u + i);
    refused += !limit.allow(i / 1000, a);  // 1000 sources a millisecond
    EXPECT_LE(limit.sources(), kMaxLegacySources);
  }
  // Only the overall burst and its refill were answered.
  EXPECT_GE(refused, 3 * kMaxLegacySources - kLegacyBurstOverall - kLegacyAnswersPerSecondOverall);
  // Once their buckets are full again, the old sources make room and a new one is served.
  EXPECT_TRUE(limit.allow(60'000, asio::ip::make_address("10.9.9.9")));
}

TEST(ResponderCore, GoodbyesAndWithdrawnAddresses) {
  Started s;
  // An address leaves interface 2: a goodbye for it there, and the rest announced again.
  s.core.set_interfaces(5000, {itf(2, {"10.211.0.1"}), itf(3, {"192.168.7.1"})});
  auto out = s.core.poll(5000);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].ifindex, 2u);
  ASSERT_EQ(out[0].message.answers.size(), 1u);
  EXPECT_EQ(out[0].message.answers[0].type, rr_type::aaaa);
  EXPECT_EQ(out[0].message.answers[0].ttl, 0u);
  EXPECT_EQ(out[1].ifindex, 2u);
  EXPECT_FALSE(find(out[1].message.answers, rr_type::aaaa));

  s.core.goodbye(6000);
  out = s.core.poll(6000);
  ASSERT_EQ(out.size(), 2u);
  for (const auto& o : out) {
    EXPECT_GE(o.message.answers.size(), 5u);
    for (const auto& r : o.message.answers) EXPECT_EQ(r.ttl, 0u);
  }
  EXPECT_TRUE(s.core.services().empty());
  EXPECT_FALSE(s.core.next_deadline());
}

TEST(ResponderCore, HoldsABoundedNumberOfServices) {
  ResponderCore core;
  for (std::size_t i = 0; i < kMaxServices; ++i) {
    auto s = service();
    s.full_name = *s.full_name.parent().child("i" + std::to_string(i));
    EXPECT_TRUE(core.set_service(0, s));
  }
  auto s = service();
  EXPECT_FALSE(core.set_service(0, s));
  s.full_name = *s.full_name.parent().child("i3");
  EXPECT_TRUE(core.set_service(0, s));  // a replacement still fits
}

}  // namespace
}  // namespace kr_link::discovery
