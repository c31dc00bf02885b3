#include "kr_link/discovery/dns_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kr_link::discovery {
namespace {

DnsName name(std::string_view text) {
  return *DnsName::from_text(text);
}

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

Message sample() {
  Message m;
  m.id = 0x1234;
  m.flags = kFlagResponse | kFlagAuthoritative;
  m.questions.push_back(Question{name("_korvane._udp.local."), rr_type::ptr, kClassIn, true});
  m.answers.push_back(rec("_korvane._udp.local.", rr_type::ptr, 4500,
                          PtrData{name("korvane-00112233aabbccdd._korvane._udp.local.")}));
  m.answers.push_back(rec("korvane-00112233aabbccdd._korvane._udp.local.", rr_type::srv, 120,
                          SrvData{0, 0, 47400, name("korvane-00112233aabbccdd.local.")}, true));
  m.answers.push_back(rec("korvane-00112233aabbccdd._korvane._udp.local.", rr_type::txt, 4500,
                          TxtData{{"v=1", "pair=1", "n=desk"}}, true));
  m.additionals.push_back(rec("korvane-00112233aabbccdd.local.", rr_type::a, 120,
                              AData{asio::ip::make_address_v4("10.211.0.1")}, true));
  m.additionals.push_back(rec("korvane-00112233aabbccdd.local.", rr_type::aaaa, 120,
                              AaaaData{asio::ip::make_address_v6("fe80::1")}, true));
  m.additionals.push_back(rec("x.local.", 47, 120, RawData{{0xc0, 0x0c, 0, 1, 0x40}}));
  return m;
}

TEST(DnsMessage, RoundTripsEveryRecordKindAndCompressesNames) {
  Message m = sample();
  auto bytes = encode_message(m);
  ASSERT_TRUE(bytes.ok());
  // The service type's name is written once and pointed at afterwards.
  std::string text(bytes->begin(), bytes->end());
  EXPECT_EQ(text.find("_korvane"), text.rfind("_korvane"));
  auto back = decode_message(*bytes);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->id, m.id);
  EXPECT_EQ(back->flags, m.flags);
  EXPECT_EQ(back->questions, m.questions);
  EXPECT_EQ(back->answers, m.answers);
  EXPECT_EQ(back->additionals, m.additionals);
  // Letter case of a name survives the trip.
  EXPECT_EQ(back->answers[1].name.to_text(), "korvane-00112233aabbccdd._korvane._udp.local.");
}

TEST(DnsMessage, EmptyTxtIsWrittenAsOneEmptyString) {
  Message m;
  m.flags = kFlagResponse;
  m.answers.push_back(rec("a.local.", rr_type::txt, 1, TxtData{}));
  auto bytes = encode_message(m);
  ASSERT_TRUE(bytes.ok());
  // Header, name (a, local, root), type, class, ttl, length 1, one zero byte.
  ASSERT_EQ(bytes->size(), 12u + 9 + 10 + 1);
  EXPECT_EQ(bytes->back(), 0);
  EXPECT_EQ((*bytes)[bytes->size() - 2], 1);
}

TEST(DnsMessage, AResponseIsToldFromItsHeaderAlone) {
  for (const bool response : {false, true}) {
    Message m;
    m.flags = response ? kFlagResponse | kFlagAuthoritative : 0;
    m.questions.push_back(Question{name("a.local."), rr_type::ptr, kClassIn, false});
    auto bytes = encode_message(m);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(is_response_datagram(*bytes), response);
    EXPECT_EQ(decode_message(*bytes)->is_response(), response);
  }
  // Too short to hold the flags: not taken for a response.
  const std::uint8_t short_one[] = {0, 0, 0x80};
  EXPECT_FALSE(is_response_datagram(short_one));
}

TEST(DnsMessage, RefusesWhatCannotBeWritten) {
  Message m;
  m.answers.push_back(rec("a.local.", rr_type::txt, 1, TxtData{{std::string(256, 'x')}}));
  EXPECT_EQ(encode_message(m).error().kind, DnsEncodeError::Kind::bad_record_data);

  Message big;
  for (int i = 0; i < 40; ++i) {
    big.answers.push_back(rec("a.local.", rr_type::txt, 1, TxtData{{std::string(250, 'x')}}));
  }
  EXPECT_EQ(encode_message(big).error().kind, DnsEncodeError::Kind::too_large);
}

std::vector<std::uint8_t> header(std::uint16_t qd, std::uint16_t an) {
  return {0, 0, 0x84, 0, 0, static_cast<std::uint8_t>(qd), 0, static_cast<std::uint8_t>(an),
          0, 0, 0,    0};
}

std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DnsMessage, DecodingRefusesMalformedInput) {
  using K = DnsDecodeError::Kind;
  const std::vector<std::uint8_t> q_tail = {0, 1, 0, 1};  // type A, class IN
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    K kind;
  };
  std::vector<std::uint8_t> long_name;
  for (int i = 0; i < 5; ++i) {
    long_name.push_back(63);
    long_name.insert(long_name.end(), 63, 'a');
  }
  long_name.push_back(0);
  const Case cases[] = {
      {"short header", {0, 0, 0}, K::truncated},
      {"question missing", header(1, 0), K::truncated},
      {"label past the end", cat(header(1, 0), {5, 'a', 'b'}), K::truncated},
      {"reserved label type", cat(header(1, 0), {0x40, 0}), K::bad_label},
      {"pointer to itself", cat(header(1, 0), {0xc0, 12}), K::bad_pointer},
      {"pointer forwards", cat(header(1, 0), {0xc0, 20, 0, 0, 1, 0, 1}), K::bad_pointer},
      {"pointer cut short", cat(header(1, 0), {0xc0}), K::truncated},
      {"name over 255 bytes", cat(cat(header(1, 0), long_name), q_tail), K::name_too_long},
      {"question fields cut", cat(header(1, 0), {0, 0, 1}), K::truncated},
      {"too many records", {0, 0, 0x84, 0, 0, 0, 0x01, 0x01, 0, 0, 0, 0}, K::too_many_records},
      {"too many questions", {0, 0, 0, 0, 0, 65, 0, 0, 0, 0, 0, 0}, K::too_many_records},
      {"A of 3 bytes", cat(header(0, 1), {0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 3, 1, 2, 3}),
       K::bad_record_data},
      {"AAAA of 4 bytes", cat(header(0, 1), {0, 0, 28, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4}),
       K::bad_record_data},
      {"rdata past the end", cat(header(0, 1), {0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2}),
       K::truncated},
      {"TXT string past its record", cat(header(0, 1), {0, 0, 16, 0, 1, 0, 0, 0, 1, 0, 2, 5, 'a'}),
       K::bad_record_data},
      {"PTR name running out of its record",
       cat(header(0, 1), {0, 0, 12, 0, 1, 0, 0, 0, 1, 0, 2, 3, 'a', 'b', 'c', 0}), K::truncated},
      {"SRV without its target",
       cat(header(0, 1), {0, 0, 33, 0, 1, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 1}), K::bad_record_data},
      {"PTR with bytes after its name",
       cat(header(0, 1), {0, 0, 12, 0, 1, 0, 0, 0, 1, 0, 4, 1, 'a', 0, 7}), K::bad_record_data},
  };
  for (const auto& c : cases) {
    auto r = decode_message(c.bytes);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
  }
  std::vector<std::uint8_t> huge(kMaxMessageSize + 1, 0);
  EXPECT_EQ(decode_message(huge).error().kind, K::too_large);
}

TEST(DnsMessage, FollowsPointerChainsBackwards) {
  // Question 1: "b.local."; question 2: "a" + pointer to "b.local."; question 3: pointer to 2.
  auto bytes = cat(header(3, 0), {1,   'b',  5,  'l', 'o', 'c', 'a', 'l',  0,  0, 1,  0,    1, 1,
                                  'a', 0xc0, 12, 0,   1,   0,   1,   0xc0, 25, 0, 12, 0x80, 1});
  auto m = decode_message(bytes);
  ASSERT_TRUE(m.ok()) << m.error().message();
  ASSERT_EQ(m->questions.size(), 3u);
  EXPECT_EQ(m->questions[1].name.to_text(), "a.b.local.");
  EXPECT_EQ(m->questions[2].name.to_text(), "a.b.local.");
  EXPECT_EQ(m->questions[2].type, rr_type::ptr);
  EXPECT_TRUE(m->questions[2].unicast_response);
}

TEST(DnsMessage, EveryTruncationOfAValidMessageFailsCleanly) {
  auto bytes = encode_message(sample());
  ASSERT_TRUE(bytes.ok());
  for (std::size_t n = 0; n < bytes->size(); ++n) {
    std::vector<std::uint8_t> cut(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(decode_message(cut).ok()) << n;
  }
}

TEST(DnsName, TextFormsAndComparison) {
  auto n = DnsName::from_text("My\\.Desk._korvane._udp.local");
  ASSERT_TRUE(n);
  ASSERT_EQ(n->labels().size(), 4u);
  EXPECT_EQ(n->labels()[0], "My.Desk");
  EXPECT_EQ(n->to_text(), "My\\.Desk._korvane._udp.local.");
  EXPECT_EQ(*n, *DnsName::from_text("my\\.desk._KORVANE._udp.LOCAL."));
  EXPECT_EQ(n->parent().to_text(), "_korvane._udp.local.");
  EXPECT_EQ(DnsName().to_text(), ".");
  for (const char* bad : {"a..b", ".a", "a\\"}) {
    EXPECT_FALSE(DnsName::from_text(bad)) << bad;
  }
  EXPECT_FALSE(DnsName::from_labels({std::string(64, 'x')}));
  EXPECT_TRUE(DnsName::from_labels({std::string(63, 'x')}));
}

TEST(DnsMessage, RecordIdentityIgnoresCaseLifetimeAndFlush) {
  auto a = rec("Host.local.", rr_type::a, 120, AData{asio::ip::make_address_v4("10.0.0.1")}, true);
  auto b = rec("host.LOCAL.", rr_type::a, 0, AData{asio::ip::make_address_v4("10.0.0.1")});
  auto c = rec("host.local.", rr_type::a, 120, AData{asio::ip::make_address_v4("10.0.0.2")});
  EXPECT_EQ(record_identity(a), record_identity(b));
  EXPECT_NE(record_identity(a), record_identity(c));
  EXPECT_TRUE(a.same_record(b));
  EXPECT_FALSE(a.same_record(c));
}

}  // namespace
}  // namespace kr_link::discovery
