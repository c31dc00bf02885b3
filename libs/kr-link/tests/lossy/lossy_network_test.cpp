// The link's connections through a network that loses, delays, reorders and duplicates
// datagrams: a large stream on a files connection arrives whole and in order while datagrams
// keep flowing on the link connection beside it, and neither connection is lost.

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "../quic_fixture.hpp"
#include "kr_test/udp_relay.hpp"

namespace kr_link::quic {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// 16 MiB loses over a thousand packets at 10 % loss; beyond that the time only grows, as the
// congestion window through such a network, not the link, sets the pace.
constexpr std::uint64_t kStreamBytes = 16ull << 20;
constexpr std::size_t kChunk = 256 << 10;
// The datagram flow: one every 10 ms, as live sound sends its frames.
constexpr auto kDatagramEvery = 10ms;

// Every 8-byte word of the stream holds its own offset, so a byte out of place shows.
void fill_chunk(std::vector<std::uint8_t>& chunk, std::uint64_t offset) {
  for (std::size_t i = 0; i < chunk.size(); i += 8) {
    std::uint64_t word = offset + i;
    std::memcpy(chunk.data() + i, &word, 8);
  }
}

asio::awaitable<bool> write_stream(Connection c) {
  auto s = c.try_open_uni(0);
  if (!s.ok()) co_return false;
  std::vector<std::uint8_t> chunk(kChunk);
  for (std::uint64_t off = 0; off < kStreamBytes; off += kChunk) {
    fill_chunk(chunk, off);
    if (!(co_await s->write(chunk)).ok()) co_return false;
  }
  co_return s->finish().ok();
}

struct StreamRead {
  std::uint64_t bytes = 0;
  std::uint64_t first_wrong = UINT64_MAX;  // offset of the first byte out of place
};

asio::awaitable<StreamRead> read_stream(Connection c) {
  StreamRead out;
  auto s = co_await c.accept_uni();
  if (!s) co_return out;
  std::vector<std::uint8_t> buf(kChunk), want;
  for (;;) {
    auto n = co_await s->read(buf);
    if (!n.ok() || *n == 0) break;
    // What the writer put at these offsets, from the word the first byte is in.
    const std::uint64_t start = out.bytes & ~std::uint64_t{7};
    const std::size_t lead = out.bytes - start;
    want.resize((lead + *n + 7) & ~std::size_t{7});
    fill_chunk(want, start);
    if (out.first_wrong == UINT64_MAX && std::memcmp(buf.data(), want.data() + lead, *n) != 0) {
      std::size_t i = 0;
      while (buf[i] == want[lead + i]) ++i;
      out.first_wrong = out.bytes + i;
    }
    out.bytes += *n;
  }
  co_return out;
}

// Sends datagrams at a steady pace until told to stop.
// Sends a datagram every `kDatagramEvery` until `stop`, counting them in `sent`.
// When datagrams were sent or arrived.
struct Arrivals {
  std::vector<std::chrono::steady_clock::time_point> at;

  std::chrono::steady_clock::duration longest_gap() const {
    std::chrono::steady_clock::duration longest{0};
    for (std::size_t i = 1; i < at.size(); ++i) longest = std::max(longest, at[i] - at[i - 1]);
    return longest;
  }
};

asio::awaitable<void> send_datagrams(Connection c, std::shared_ptr<std::atomic<bool>> stop,
                                     std::shared_ptr<Arrivals> sent) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  std::vector<std::uint8_t> d(100, 0x44);
  while (!stop->load()) {
    (void)c.send_datagram(d);
    sent->at.push_back(std::chrono::steady_clock::now());
    t.expires_after(kDatagramEvery);
    co_await t.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> receive_datagrams(Connection c, std::shared_ptr<Arrivals> got) {
  for (;;) {
    auto d = co_await c.recv_datagram();
    if (!d) co_return;
    got->at.push_back(std::chrono::steady_clock::now());
  }
}

struct LossCase {
  const char* name;
  double drop;
};

class LossyNetwork : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossyNetwork, AStreamArrivesWholeAndInOrderWhileDatagramsKeepFlowing) {
  Loop loop;
  Side a = Side::make();
  Side b = Side::make();
  a.gate->pair(b.key());
  b.gate->pair(a.key());
  auto at = asio::ip::make_address("127.0.0.1");
  auto ea = open_endpoint(loop, at);
  auto eb = open_endpoint(loop, at);
  kr_test::Impairment bad;
  bad.drop = GetParam().drop;
  bad.delay = 20ms;
  bad.reorder = 0.01;
  bad.reorder_by = 5ms;
  bad.duplicate = 0.01;
  kr_test::UdpRelay relay(eb->local_endpoint(), bad);

  auto scfg = server_config(b.ctx(), link_transport(15s));
  auto link_cfg = client_config(a.ctx(), DialTarget::seat(b.key()), link_transport(15s));
  auto files_cfg = client_config(a.ctx(), DialTarget::files(b.key()), files_transport(15s));
  ASSERT_TRUE(scfg.ok() && link_cfg.ok() && files_cfg.ok());
  // The link connection first, then the files connection beside it, both through the relay.
  auto dial = [&](const ClientConfig& cfg) -> std::optional<std::pair<Connection, Connection>> {
    auto d = loop.call([&] { return ea->connect(relay.address(), cfg); });
    if (!d.ok()) return std::nullopt;
    auto l = loop.run(accept_one(eb, *scfg), 30s);
    if (!l || !loop.run(d->handshake(), 30s).ok()) return std::nullopt;
    return std::pair{*d, *l};
  };
  auto link = dial(*link_cfg);
  ASSERT_TRUE(link.has_value());
  auto files = dial(*files_cfg);
  ASSERT_TRUE(files.has_value());
  auto [link_d, link_l] = *link;
  auto [files_d, files_l] = *files;

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto got_l = std::make_shared<Arrivals>();
  auto got_d = std::make_shared<Arrivals>();
  // Sent by each end: a loaded machine may send fewer than the pace asks, and later.
  auto sent_d = std::make_shared<Arrivals>();
  auto sent_l = std::make_shared<Arrivals>();
  asio::co_spawn(loop.ex(), send_datagrams(link_d, stop, sent_d), asio::detached);
  asio::co_spawn(loop.ex(), send_datagrams(link_l, stop, sent_l), asio::detached);
  asio::co_spawn(loop.ex(), receive_datagrams(link_l, got_l), asio::detached);
  asio::co_spawn(loop.ex(), receive_datagrams(link_d, got_d), asio::detached);

  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(loop.ex(), write_stream(files_d), asio::detached);
  auto read = loop.run(read_stream(files_l), 300s);
  const auto took = std::chrono::steady_clock::now() - start;
  stop->store(true);

  EXPECT_EQ(read.bytes, kStreamBytes);
  EXPECT_EQ(read.first_wrong, UINT64_MAX) << "a byte out of place at " << read.first_wrong;
  for (auto* c : {&link_d, &link_l, &files_d, &files_l}) {
    auto why = loop.call([&] { return c->close_reason(); });
    EXPECT_FALSE(why.has_value()) << describe_connection_error(*why);
  }
  // Datagrams came all along: at most a few in a row lost, and no pause of a second beyond the
  // sender's own (the sender shares the loop with both ends and the relay, which a loaded
  // machine may hold up). The records are the loop's: copied there.
  auto records = loop.run(
      [](std::vector<std::shared_ptr<Arrivals>> all) -> asio::awaitable<std::vector<Arrivals>> {
        std::vector<Arrivals> out;
        for (const auto& a : all) out.push_back(*a);
        co_return out;
      }({got_l, got_d, sent_d, sent_l}));
  // The listener's arrivals are what the dialer sent, and the other way round.
  for (std::size_t side = 0; side < 2; ++side) {
    const Arrivals& got = records[side];
    const Arrivals& sent = records[2 + side];
    ASSERT_GT(got.at.size(), 1u);
    EXPECT_LT(got.longest_gap(), sent.longest_gap() + 1s);
    EXPECT_GT(static_cast<double>(got.at.size()), 0.5 * static_cast<double>(sent.at.size()));
  }
  auto counts = relay.counts();
  EXPECT_GT(counts.dropped, 0u);
  EXPECT_GT(counts.reordered, 0u);
  EXPECT_GT(counts.duplicated, 0u);
  std::printf("16 MiB through %.0f %% loss in %.2f s\n", GetParam().drop * 100,
              std::chrono::duration<double>(took).count());
  loop.call([&] {
    ea->close(0);
    eb->close(0);
  });
}

INSTANTIATE_TEST_SUITE_P(Relay, LossyNetwork,
                         ::testing::Values(LossCase{"OnePercent", 0.01},
                                           LossCase{"TenPercent", 0.10}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kr_link::quic
