#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kr_core/msg/envelope.hpp"
#include "net/session/session.hpp"
#include "net/session/session_rules.hpp"

namespace kr_link::net::session {
namespace {

using kr_core::id::SeatId;
using kr_core::msg::ControlMessage;
using kr_core::msg::Hello;
using namespace std::chrono_literals;

SeatId filled_key(std::uint8_t b) {
  SeatId::Bytes bytes{};
  bytes.fill(b);
  return SeatId(bytes);
}

// A control frame's body (the envelope after the length prefix), as the reader yields it.
std::vector<std::uint8_t> body_of(std::uint32_t kind, const std::vector<std::uint8_t>& body) {
  auto framed = kr_core::msg::Envelope::encode_framed(kind, body);
  std::size_t prefix = 0;
  while (framed[prefix] & 0x80) ++prefix;
  return {framed.begin() + static_cast<std::ptrdiff_t>(prefix) + 1, framed.end()};
}

std::vector<std::uint8_t> body_of(const ControlMessage& m) {
  auto [kind, body] = m.encode();
  return body_of(kind, body);
}

Hello hello(std::uint32_t min, std::uint32_t max, std::string name = "desk") {
  Hello h;
  h.proto_min = min;
  h.proto_max = max;
  h.seat_name = std::move(name);
  return h;
}

TEST(SessionRules, Opening) {
  const auto own = filled_key(1), other = filled_key(2);
  struct Case {
    std::optional<SeatId> peer;
    bool dialed_here, connected;
    Opening want;
  } cases[] = {
      {std::nullopt, true, false, Opening::Refuse},
      {own, false, false, Opening::Refuse},
      {own, true, true, Opening::Refuse},
      {other, true, true, Opening::LostRace},
      // A connection it dialed may replace one that stands; the table's tiebreak decides.
      {other, false, true, Opening::Go},
      {other, true, false, Opening::Go},
      {other, false, false, Opening::Go},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_opening(c.peer, own, c.dialed_here, c.connected), c.want)
        << (c.peer ? c.peer->fingerprint() : "no key") << " dialed_here=" << c.dialed_here
        << " connected=" << c.connected;
  }
}

TEST(SessionRules, FirstFrame) {
  const auto good = body_of(ControlMessage(hello(1, 1)));
  kr_core::msg::Refusal refusal;
  refusal.detail = "no";
  const auto other = body_of(ControlMessage(refusal));
  struct Case {
    const char* what;
    std::optional<FrameReader::Outcome> frame;
    FirstWord::Kind want;
  } cases[] = {
      {"nothing in time", std::nullopt, FirstWord::Kind::Silent},
      {"the stream failed", FrameReader::Outcome{StreamError{}}, FirstWord::Kind::Silent},
      {"the stream ended", FrameReader::Outcome{FrameReader::EndOfStream{}},
       FirstWord::Kind::Silent},
      {"a bad length",
       FrameReader::Outcome{kr_core::msg::WireError{kr_core::msg::WireError::Malformed{}}},
       FirstWord::Kind::Silent},
      {"a Hello", FrameReader::Outcome{good}, FirstWord::Kind::Hello},
      {"another message first", FrameReader::Outcome{other}, FirstWord::Kind::NotHello},
      {"bytes that are no message",
       FrameReader::Outcome{std::vector<std::uint8_t>{0xff, 0xff, 0xff}},
       FirstWord::Kind::NotHello},
      {"an unknown kind", FrameReader::Outcome{body_of(9'999, {})}, FirstWord::Kind::NotHello},
  };
  for (const auto& c : cases) {
    auto w = judge_first_frame(c.frame);
    EXPECT_EQ(w.kind, c.want) << c.what;
    EXPECT_EQ(w.hello.has_value(), c.want == FirstWord::Kind::Hello) << c.what;
  }
  EXPECT_EQ(judge_first_frame(FrameReader::Outcome{good}).hello, hello(1, 1));
}

TEST(SessionRules, HelloVersionsThenRoster) {
  static_assert(kProtocol == 1);
  struct Case {
    std::uint32_t min, max;
    bool paired;
    HelloVerdict::Kind want;
  } cases[] = {
      {1, 1, true, HelloVerdict::Kind::Register},
      {0, 1, true, HelloVerdict::Kind::Register},
      {1, 7, true, HelloVerdict::Kind::Register},
      {1, 1, false, HelloVerdict::Kind::NotPaired},
      {2, 3, true, HelloVerdict::Kind::OtherVersion},
      {0, 0, true, HelloVerdict::Kind::OtherVersion},
      // The version is judged first: a stranger speaking another version hears why.
      {2, 2, false, HelloVerdict::Kind::OtherVersion},
  };
  for (const auto& c : cases) {
    auto v = judge_hello(hello(c.min, c.max), "ab:cd", c.paired);
    EXPECT_EQ(v.kind, c.want) << c.min << ".." << c.max << " paired=" << c.paired;
    EXPECT_EQ(v.refusal.empty(), c.want != HelloVerdict::Kind::OtherVersion);
  }
  EXPECT_EQ(judge_hello(hello(2, 3), "ab:cd", true).refusal,
            "desk (ab:cd) speaks korvane protocol 2 to 3 and this computer speaks 1: install the "
            "same korvane version on both");
  // The name comes back as this computer writes names, the rest as it was.
  auto h = hello(1, 1, "Desk.local");
  h.app_version = "9.9";
  auto v = judge_hello(h, "ab:cd", true);
  EXPECT_EQ(v.hello.seat_name, kr_core::id::SeatName::from_host("Desk.local").str());
  EXPECT_EQ(v.hello.app_version, "9.9");
}

TEST(SessionRules, ControlFrames) {
  const auto gone = StreamError{StreamError::Kind::ConnectionGone, 0};
  const auto reset = StreamError{StreamError::Kind::Reset, 5};
  const auto bad = kr_core::msg::WireError{kr_core::msg::WireError::Malformed{}};
  struct Case {
    const char* what;
    FrameReader::Outcome outcome;
    bool closed;
    ControlStep::Kind want;
    std::string reason;
    bool unreadable;
  } cases[] = {
      {"a frame", std::vector<std::uint8_t>{1, 2}, false, ControlStep::Kind::Message, "", false},
      {"the connection went", gone, false, ControlStep::Kind::Gone, "", false},
      {"a reset as the connection ended", reset, true, ControlStep::Kind::Gone, "", false},
      {"a reset while it stands", reset, false, ControlStep::Kind::Broken,
       "it broke off its control stream, which breaks the protocol", false},
      {"an unreadable stream", bad, false, ControlStep::Kind::Broken,
       "it sent a control stream that cannot be read, which breaks the protocol", true},
      {"the stream ended", FrameReader::EndOfStream{}, false, ControlStep::Kind::Broken,
       "it ended its control stream, which breaks the protocol", false},
  };
  for (const auto& c : cases) {
    auto s = judge_control_frame(c.outcome, c.closed);
    EXPECT_EQ(s.kind, c.want) << c.what;
    EXPECT_EQ(s.reason, c.reason) << c.what;
    EXPECT_EQ(s.unreadable.has_value(), c.unreadable) << c.what;
  }
}

TEST(SessionRules, ControlMessages) {
  kr_core::msg::Refusal refusal;
  refusal.detail = "a message the engine takes";
  auto deliver = judge_control_message(body_of(ControlMessage(refusal)));
  EXPECT_EQ(deliver.kind, ControlAction::Kind::Deliver);
  EXPECT_EQ(deliver.message, ControlMessage(refusal));

  EXPECT_EQ(judge_control_message(body_of(ControlMessage(hello(1, 1)))).kind,
            ControlAction::Kind::HelloAgain);

  auto unknown = judge_control_message(body_of(9'999, {1, 2, 3}));
  EXPECT_EQ(unknown.kind, ControlAction::Kind::Unsupported);
  EXPECT_EQ(unknown.reply, ControlMessage(kr_core::msg::Unsupported{9'999}));

  auto skip = judge_control_message(std::vector<std::uint8_t>{0xff, 0xff, 0xff});
  EXPECT_EQ(skip.kind, ControlAction::Kind::Skip);
  EXPECT_FALSE(skip.cause.empty());
  EXPECT_FALSE(skip.message || skip.reply);
}

TEST(SessionRules, EndReasons) {
  using K = CloseReason::Kind;
  struct Case {
    CloseReason why;
    std::string text;
    LastEnd end;
  } cases[] = {
      {{K::TimedOut, 0, {}},
       "nothing was heard from it for 15 s: the network between the two failed, or that "
       "computer went away without a word",
       LastEnd::Silent},
      {{K::PeerApplication, code_of(CloseCode::Sleeping), {}},
       peer_close_reason(code_of(CloseCode::Sleeping)),
       LastEnd::Asleep},
      {{K::PeerApplication, code_of(CloseCode::ShuttingDown), {}},
       peer_close_reason(code_of(CloseCode::ShuttingDown)),
       LastEnd::Closed},
      {{K::PeerTransport, 1, "flow"}, "it closed the connection in QUIC: flow", LastEnd::Closed},
      {{K::LocalTransport, 1, "bad"}, "the connection failed here in QUIC: bad", LastEnd::Closed},
      {{K::Reset, 0, {}}, "it restarted", LastEnd::Closed},
      {{K::OtherVersion, 0, {}}, "it speaks another version of QUIC", LastEnd::Closed},
      {{K::ClosedHere, 0, {}}, "closed here", LastEnd::Closed},
      {{K::CidsExhausted, 0, {}}, "this computer ran out of connection ids", LastEnd::Closed},
  };
  for (const auto& c : cases) {
    auto [text, end] = end_reason(c.why, 15'000ms);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(end, c.end) << c.text;
  }
}

}  // namespace
}  // namespace kr_link::net::session
