// The connection table and the redial handles on their own: which connection an entry ends up
// with, what each change queues for the engine, and the handles' wake-ups and stops.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr_link/net/connection_table.hpp"
#include "kr_link/net/dialers.hpp"
#include "kr_rt/queue.hpp"

namespace kr_link::net {
namespace {

using kr_core::id::SeatId;

SeatId seat(std::uint8_t b) {
  SeatId::Bytes bytes{};
  bytes.fill(b);
  return SeatId(bytes);
}

const SeatId kOwn = seat(0x40);
const SeatId kSmaller = seat(0x10);  // dials ahead of this computer
const SeatId kLarger = seat(0x70);   // this computer dials ahead of it

struct Table {
  Table() {
    auto [tx, rx] = kr_rt::make_unbounded_queue<LinkEvent>();
    table = std::make_unique<ConnectionTable>(kOwn, std::move(tx));
    events.emplace(std::move(rx));
  }
  // The kinds of the events queued since the last call: "up", "down", "down replaced", ...
  std::vector<std::string> taken() {
    std::vector<std::string> out;
    for (;;) {
      auto r = events->try_recv();
      if (!r) break;
      const auto& e = r.value();
      if (std::holds_alternative<event::Up>(e)) {
        out.push_back("up");
      } else if (const auto* d = std::get_if<event::Down>(&e)) {
        out.push_back(d->replaced ? "down replaced" : "down");
      } else {
        out.push_back("other");
      }
    }
    return out;
  }
  std::unique_ptr<ConnectionTable> table;
  std::optional<LinkEventReceiver> events;
};

ConnectionEntry entry(const ConnectionTable& t, bool dialed_here, std::uint8_t tiebreak,
                      std::chrono::steady_clock::duration age = {}) {
  Tiebreak tb{};
  tb.fill(tiebreak);
  return ConnectionEntry{std::chrono::steady_clock::now() - age,
                         asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 47400),
                         Connection{},
                         make_out_queues().senders,
                         t.next_serial(),
                         tb,
                         dialed_here};
}

kr_core::msg::Hello hello(std::string name) {
  kr_core::msg::Hello h;
  h.seat_name = std::move(name);
  return h;
}

// A second connection from the same computer, against the one already entered.
struct SecondCase {
  const char* name;
  SeatId peer;
  bool old_dialed_here;
  std::uint8_t old_tiebreak;
  std::chrono::seconds old_age;
  bool new_dialed_here;
  std::uint8_t new_tiebreak;
  bool new_stays;
};

class SecondConnection : public ::testing::TestWithParam<SecondCase> {};

TEST_P(SecondConnection, KeepsTheOneBothSidesPick) {
  const auto& c = GetParam();
  Table t;
  auto first = entry(*t.table, c.old_dialed_here, c.old_tiebreak, c.old_age);
  const auto first_serial = t.table->take_serial();
  first.serial = first_serial;
  auto in = t.table->enter(c.peer, std::move(first), hello("first"));
  ASSERT_FALSE(in.refused);
  ASSERT_FALSE(in.replaced);
  ASSERT_EQ(t.taken(), std::vector<std::string>{"up"});

  auto second = entry(*t.table, c.new_dialed_here, c.new_tiebreak);
  const auto second_serial = t.table->take_serial();
  second.serial = second_serial;
  auto again = t.table->enter(c.peer, std::move(second), hello("second"));
  const auto kept = t.table->with_entry(c.peer, [](ConnectionEntry& e) { return e.serial; });
  ASSERT_TRUE(kept);
  if (c.new_stays) {
    EXPECT_FALSE(again.refused);
    ASSERT_TRUE(again.replaced);
    EXPECT_EQ(again.replaced->serial, first_serial);
    EXPECT_EQ(*kept, second_serial);
    EXPECT_EQ(t.taken(), (std::vector<std::string>{"down replaced", "up"}));
    EXPECT_EQ(t.table->peer_name(c.peer), "second");
  } else {
    EXPECT_EQ(again.refused, CloseCode::TakenOver);
    EXPECT_FALSE(again.replaced);
    EXPECT_EQ(*kept, first_serial);
    EXPECT_TRUE(t.taken().empty());
    EXPECT_EQ(t.table->peer_name(c.peer), "first");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecondConnection,
    ::testing::Values(
        // The smaller key's dial stays while the old one is young.
        SecondCase{"TheirDialOverMine", kSmaller, true, 1, std::chrono::seconds(0), false, 9, true},
        SecondCase{"MineStaysOverTheirs", kSmaller, false, 9, std::chrono::seconds(0), true, 1,
                   false},
        SecondCase{"MyDialOverTheirs", kLarger, false, 1, std::chrono::seconds(0), true, 9, true},
        // Between two dials of the same computer, the smaller exported value.
        SecondCase{"SmallerTiebreakStays", kSmaller, false, 5, std::chrono::seconds(0), false, 2,
                   true},
        SecondCase{"LargerTiebreakRefused", kSmaller, false, 2, std::chrono::seconds(0), false, 5,
                   false},
        // An old connection gives way whatever the tie-break: the other side restarted.
        SecondCase{"OldGivesWay", kSmaller, false, 2, std::chrono::seconds(10), false, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionTable, RefusesWhileShutAndWhatBeganBeforeAForget) {
  Table t;
  auto early = entry(*t.table, true, 1);
  early.serial = t.table->take_serial();
  EXPECT_FALSE(t.table->forget(kSmaller));
  EXPECT_EQ(t.table->enter(kSmaller, std::move(early), hello("a")).refused, CloseCode::NotPaired);
  auto later = entry(*t.table, true, 1);
  later.serial = t.table->take_serial();
  EXPECT_FALSE(t.table->enter(kSmaller, std::move(later), hello("a")).refused);
  EXPECT_EQ(t.taken(), std::vector<std::string>{"up"});

  std::map<SeatId, ConnectionEntry> gone;
  ASSERT_TRUE(t.table->shut(gone));
  EXPECT_EQ(gone.size(), 1u);
  EXPECT_EQ(t.taken(), std::vector<std::string>{"down"});
  EXPECT_FALSE(t.table->shut(gone));
  EXPECT_TRUE(t.table->shutting_down());
  EXPECT_FALSE(t.table->current_address(kSmaller));
  auto after = entry(*t.table, true, 1);
  after.serial = t.table->take_serial();
  EXPECT_EQ(t.table->enter(kLarger, std::move(after), hello("b")).refused, CloseCode::ShuttingDown);
  EXPECT_TRUE(t.table->sleep().empty());
  EXPECT_TRUE(t.taken().empty());
}

TEST(ConnectionTable, EndsOnlyTheCurrentConnectionAndGatesItsEvents) {
  Table t;
  auto e = entry(*t.table, true, 1);
  const auto serial = t.table->take_serial();
  e.serial = serial;
  ASSERT_FALSE(t.table->enter(kSmaller, std::move(e), hello("a")).refused);
  (void)t.taken();

  EXPECT_TRUE(t.table->emit_if_current(kSmaller, serial, event::PairWindowClosed{}));
  EXPECT_FALSE(t.table->emit_if_current(kSmaller, serial + 1, event::PairWindowClosed{}));
  EXPECT_EQ(t.taken(), std::vector<std::string>{"other"});

  EXPECT_FALSE(t.table->end(kSmaller, serial + 1, "stale", LastEnd::Closed));
  EXPECT_TRUE(t.table->has_connection(kSmaller));
  EXPECT_TRUE(t.table->end(kSmaller, serial, "gone", LastEnd::Silent));
  EXPECT_FALSE(t.table->has_connection(kSmaller));
  EXPECT_EQ(t.taken(), std::vector<std::string>{"down"});
  EXPECT_FALSE(t.table->emit_if_current(kSmaller, serial, event::PairWindowClosed{}));
  EXPECT_EQ(t.table->last_end(kSmaller), LastEnd::Silent);
  EXPECT_EQ(t.table->take_last_end(kSmaller), LastEnd::Silent);
  EXPECT_FALSE(t.table->take_last_end(kSmaller));
}

TEST(ConnectionTable, SleepTakesEveryConnectionOut) {
  Table t;
  for (const auto& peer : {kSmaller, kLarger}) {
    auto e = entry(*t.table, true, 1);
    e.serial = t.table->take_serial();
    ASSERT_FALSE(t.table->enter(peer, std::move(e), hello("x")).refused);
  }
  (void)t.taken();
  EXPECT_EQ(t.table->remotes().size(), 2u);
  EXPECT_EQ(t.table->sleep().size(), 2u);
  EXPECT_TRUE(t.table->connected().empty());
  EXPECT_EQ(t.taken(), (std::vector<std::string>{"down", "down"}));
  EXPECT_EQ(t.table->last_end(kSmaller), LastEnd::Asleep);
  EXPECT_EQ(t.table->last_end(kLarger), LastEnd::Asleep);
  EXPECT_TRUE(t.table->sleep().empty());
}

TEST(Dialers, OneHandlePerComputerWokenStoppedAndDropped) {
  Dialers d;
  auto made = d.ensure(kSmaller, true);
  ASSERT_TRUE(made.made);
  EXPECT_FALSE(made.woken);
  // A task just started is not woken; one already there is only when asked.
  EXPECT_EQ(made.made->wakes.load(), 0u);
  auto quiet = d.ensure(kSmaller, false);
  EXPECT_FALSE(quiet.made);
  EXPECT_FALSE(quiet.woken);
  auto woke = d.ensure(kSmaller, true);
  EXPECT_FALSE(woke.made);
  EXPECT_TRUE(woke.woken);
  EXPECT_EQ(made.made->wakes.load(), 1u);

  auto other = d.ensure(kLarger, false).made;
  ASSERT_TRUE(other);
  d.wake_all_but({kLarger});
  EXPECT_EQ(made.made->wakes.load(), 2u);
  EXPECT_EQ(other->wakes.load(), 0u);

  // A stopped task's handle is gone: a new one takes its place, and the old task's end leaves
  // the new handle alone.
  d.stop(kSmaller);
  EXPECT_TRUE(made.made->stopped.load());
  auto again = d.ensure(kSmaller, false).made;
  ASSERT_TRUE(again);
  d.drop(kSmaller, made.made);
  EXPECT_FALSE(d.ensure(kSmaller, false).made);
  d.drop(kSmaller, again);
  auto third = d.ensure(kSmaller, false).made;
  ASSERT_TRUE(third);

  d.close();
  EXPECT_TRUE(other->stopped.load());
  EXPECT_TRUE(third->stopped.load());
  // A handle dropped earlier is not the table's to stop.
  EXPECT_FALSE(again->stopped.load());
  auto closed = d.ensure(kLarger, true);
  EXPECT_FALSE(closed.made);
  EXPECT_FALSE(closed.woken);
}

}  // namespace
}  // namespace kr_link::net
