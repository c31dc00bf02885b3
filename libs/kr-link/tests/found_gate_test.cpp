#include "kr_link/net/found_gate.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace kr_link::net {
namespace {

using namespace std::chrono_literals;
using asio::ip::make_address;
using asio::ip::udp;
using discovery::FoundService;

const auto t0 = std::chrono::steady_clock::time_point{} + 1h;

FoundService service(int n, const char* ip = "192.168.1.20", std::uint16_t port = 47400) {
  return FoundService{"korvane-" + std::to_string(n) + "._korvane._udp.local.",
                      {udp::endpoint(make_address(ip), port)},
                      std::nullopt,
                      false};
}

TEST(FoundGate, ConnectedAndHeldServicesAreDropped) {
  FoundGateBook book;
  const std::vector<udp::endpoint> connected = {udp::endpoint(make_address("192.168.1.20"), 50000)};
  // The address of a connection, on another port, mapped or not.
  EXPECT_FALSE(admit_found(book, service(1), connected, t0));
  EXPECT_FALSE(admit_found(book, service(1, "::ffff:192.168.1.20"), connected, t0));
  EXPECT_EQ(book.window_count, 0u);
  // Found again 30 s after its dial: held; 61 s after: dialed.
  EXPECT_TRUE(admit_found(book, service(2, "192.168.1.30"), connected, t0));
  EXPECT_FALSE(admit_found(book, service(2, "192.168.1.30"), connected, t0 + 30s));
  EXPECT_TRUE(admit_found(book, service(2, "192.168.1.30"), connected, t0 + 61s));
  // A hold the dial set for ten minutes.
  book.holds["korvane-3._korvane._udp.local."] = t0 + kFoundUnpairedHold;
  EXPECT_FALSE(admit_found(book, service(3, "10.0.0.3"), {}, t0 + 599s));
  EXPECT_TRUE(admit_found(book, service(3, "10.0.0.3"), {}, t0 + 600s));
  // Expired holds are cleared when a dial is counted.
  EXPECT_EQ(book.holds.size(), 1u);
}

// A computer that answered with a key not paired here is left alone for ten minutes, unless a
// computer gets paired here meanwhile: it may be that one.
TEST(FoundGate, UnpairedHoldsAreLiftedWhenAComputerIsPaired) {
  FoundGateBook book;
  ASSERT_TRUE(admit_found(book, service(1), {}, t0));
  ASSERT_TRUE(admit_found(book, service(2, "192.168.1.30"), {}, t0));
  hold_unpaired(book, service(1).fullname, t0);
  EXPECT_FALSE(admit_found(book, service(1), {}, t0 + 61s));
  release_unpaired(book);
  EXPECT_TRUE(admit_found(book, service(1), {}, t0 + 61s));
  // The minute's hold of an ordinary dial stays.
  ASSERT_TRUE(admit_found(book, service(3, "192.168.1.40"), {}, t0 + 62s));
  release_unpaired(book);
  EXPECT_FALSE(admit_found(book, service(3, "192.168.1.40"), {}, t0 + 63s));
  EXPECT_TRUE(book.unpaired.empty());
}

TEST(FoundGate, SixteenDialsAMinute) {
  FoundGateBook book;
  for (int i = 0; i < 16; ++i)
    EXPECT_TRUE(admit_found(book, service(i), {}, t0 + std::chrono::seconds(i)));
  EXPECT_FALSE(admit_found(book, service(16), {}, t0 + 59s));
  // A clock behind the window's start counts as inside it.
  EXPECT_FALSE(admit_found(book, service(17), {}, t0 - 1s));
  EXPECT_TRUE(admit_found(book, service(16), {}, t0 + 60s));
  EXPECT_EQ(book.window_start, t0 + 60s);
  EXPECT_EQ(book.window_count, 1u);
}

struct FakeGateHost : FoundGateHost {
  FoundGateBook book;
  std::vector<kr_core::id::SeatId> paired;
  std::vector<std::string> dialed;
  bool stop = false;
  FoundGateBook::Instant now() override { return t0; }
  bool shutting_down() const override { return stop; }
  std::vector<kr_core::id::SeatId> paired_ids() override { return paired; }
  std::optional<std::vector<kr_core::id::SeatId>> admit(const FoundService& f,
                                                        FoundGateBook::Instant at) override {
    if (!admit_found(book, f, {}, at)) return std::nullopt;
    return paired;
  }
  void dial_found(FoundService f, std::vector<kr_core::id::SeatId>) override {
    dialed.push_back(f.fullname);
  }
};

TEST(FoundGate, TaskDialsOnlyWithPairedComputersAndEndsWithItsQueue) {
  auto host = std::make_shared<FakeGateHost>();
  auto [tx, rx] = kr_rt::make_unbounded_queue<FoundService>();
  // With no paired computer, found services are dropped without touching the window.
  (void)tx.try_send(service(1));
  asio::io_context io;
  auto run = [&] {
    io.restart();
    io.poll();
  };
  asio::co_spawn(io, found_gate(host, std::move(rx)), asio::detached);
  run();
  EXPECT_EQ(host->book.window_count, 0u);
  host->paired.push_back(kr_core::id::SeatId{});
  (void)tx.try_send(service(1));
  (void)tx.try_send(service(1));  // held
  (void)tx.try_send(service(2, "10.0.0.2"));
  run();
  EXPECT_EQ(host->dialed, (std::vector<std::string>{"korvane-1._korvane._udp.local.",
                                                    "korvane-2._korvane._udp.local."}));
  // The queue closed: the task ends (the context runs out of work).
  { auto gone = std::move(tx); }
  io.restart();
  io.run();
  EXPECT_TRUE(io.stopped());
}

TEST(FoundGate, TaskEndsWhenTheLinkShutsDown) {
  auto host = std::make_shared<FakeGateHost>();
  host->paired.push_back(kr_core::id::SeatId{});
  host->stop = true;
  auto [tx, rx] = kr_rt::make_unbounded_queue<FoundService>();
  (void)tx.try_send(service(1));
  asio::io_context io;
  asio::co_spawn(io, found_gate(host, std::move(rx)), asio::detached);
  io.run();  // ends although the queue is still open
  EXPECT_TRUE(host->dialed.empty());
}

}  // namespace
}  // namespace kr_link::net
