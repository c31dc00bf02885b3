// The transfer list on a clock moved by hand: generations, views with their rate, pruning of
// finished transfers, the three verbs with their answers and what they tell the transfer's
// task, the pause flags, and the connected computers that take files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "files/transfers.hpp"
#include "kr_test/log_capture.hpp"
#include "kr_test/test_seats.hpp"

namespace korvaned::files::list_test {
namespace {

using namespace std::chrono_literals;
using engine::testing::seat;
using kr_api::Response;
using kr_api::TransferState;

kr_core::files::OfferId offer(std::uint8_t n) {
  kr_core::files::OfferId::Bytes b{};
  b[15] = n;
  return kr_core::files::OfferId(b);
}

std::string hex(std::uint8_t n) {
  return offer(n).to_hex();
}

struct TransfersOnAClock : ::testing::Test {
  Instant clock = Instant{} + 100h;
  std::shared_ptr<kr_store::SharedRoster> roster = [] {
    auto r = std::make_shared<kr_store::SharedRoster>();
    r->roster.peers.push_back(kr_store::PeerRecord{
        seat(1), kr_core::id::SeatName::parse("desk").value(), kr_core::Platform::Linux,
        kr_store::Grants{}, std::nullopt, std::nullopt, 0});
    return r;
  }();
  Transfers list{Transfers::Setup{roster, "/tmp", {}, [this] { return clock; }}};

  TransferKey key(std::uint8_t n, bool outgoing = true, std::uint8_t to = 1) {
    return TransferKey{outgoing, offer(n), seat(to)};
  }
  Listed add(std::uint8_t n, TransferState state = TransferState::waiting,
             std::optional<kr_rt::Sender<TransferControl>> control = std::nullopt,
             std::uint64_t total = 1000) {
    NewTransfer t;
    t.key = key(n);
    t.name = "file" + std::to_string(n);
    t.files = 1;
    t.total = total;
    t.state = state;
    t.control = std::move(control);
    return list.add(std::move(t));
  }
  // Adds transfer n and ends it at once.
  void add_ended(std::uint8_t n) {
    const Listed l = add(n);
    list.update(key(n), l.generation, TransferState::done, std::nullopt);
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& v : list.views()) out.push_back(v.id);
    return out;
  }
  kr_api::TransferView view_of(std::uint8_t n) {
    for (auto& v : list.views()) {
      if (v.id == hex(n)) return v;
    }
    ADD_FAILURE() << "no view of transfer " << int{n};
    return {};
  }
};

TEST_F(TransfersOnAClock, AnEmptyListHasNoViews) {
  EXPECT_TRUE(list.views().empty());
}

TEST_F(TransfersOnAClock, ViewsShowEachFieldNewestFirst) {
  NewTransfer in;
  in.key = TransferKey{false, offer(7), seat(9)};
  in.name = "photos";
  in.more = 2;
  in.files = 40;
  in.total = 5000;
  in.clipboard = true;
  in.state = TransferState::asking;
  list.add(std::move(in));
  const Listed out = add(8);
  out.progress->store(7000);  // beyond the total: shown as the total
  list.update(key(8), out.generation, TransferState::failed, "the disk is full");
  clock += 2500ms;

  const std::vector<kr_api::TransferView> views = list.views();
  ASSERT_EQ(views.size(), 2u);
  kr_api::TransferView want_out;
  want_out.id = hex(8);
  want_out.peer = "desk";
  want_out.outgoing = true;
  want_out.name = "file8";
  want_out.files = 1;
  want_out.total = 1000;
  want_out.done = 1000;
  want_out.state = TransferState::failed;
  want_out.detail = "the disk is full";
  want_out.ended_s = 2;
  EXPECT_EQ(views[0], want_out);
  kr_api::TransferView want_in;
  want_in.id = hex(7);
  want_in.peer = seat(9).fingerprint();  // not paired: its fingerprint
  want_in.clipboard = true;
  want_in.name = "photos";
  want_in.more = 2;
  want_in.files = 40;
  want_in.total = 5000;
  want_in.state = TransferState::asking;
  EXPECT_EQ(views[1], want_in);
}

TEST_F(TransfersOnAClock, EachEntryGetsTheNextGenerationAndUpdatesNeedIt) {
  const Listed first = add(1);
  const Listed second = add(2);
  EXPECT_EQ(second.generation, first.generation + 1);
  EXPECT_NE(first.progress, second.progress);
  EXPECT_NE(first.stage_lock, second.stage_lock);

  // Another generation changes nothing, nor does another direction or seat.
  list.update(key(1), second.generation, TransferState::moving, "wrong");
  list.update(key(1, false), first.generation, TransferState::moving, "wrong");
  list.update(key(1, true, 2), first.generation, TransferState::moving, "wrong");
  list.set_pause_flags(key(1), second.generation, true, true);
  EXPECT_EQ(view_of(1).state, TransferState::waiting);
  EXPECT_EQ(view_of(1).detail, std::nullopt);
  EXPECT_FALSE(view_of(1).paused_here);

  list.update(key(1), first.generation, TransferState::waiting, "the computer is away");
  EXPECT_EQ(view_of(1).detail, "the computer is away");
  // An update without a detail clears it.
  list.update(key(1), first.generation, TransferState::asking, std::nullopt);
  EXPECT_EQ(view_of(1).state, TransferState::asking);
  EXPECT_EQ(view_of(1).detail, std::nullopt);
}

TEST_F(TransfersOnAClock, PauseFlagsSetTheStateMovingOrPaused) {
  const Listed l = add(1, TransferState::moving);
  struct Case {
    bool here, there;
    TransferState state;
  };
  const Case cases[] = {{true, false, TransferState::paused},
                        {false, true, TransferState::paused},
                        {true, true, TransferState::paused},
                        {false, false, TransferState::moving}};
  for (const Case& c : cases) {
    list.update(key(1), l.generation, TransferState::moving, "stale");
    list.set_pause_flags(key(1), l.generation, c.here, c.there);
    const kr_api::TransferView v = view_of(1);
    EXPECT_EQ(v.state, c.state) << c.here << c.there;
    EXPECT_EQ(v.paused_here, c.here);
    EXPECT_EQ(v.paused_there, c.there);
    EXPECT_EQ(v.detail, std::nullopt);
  }
}

TEST_F(TransfersOnAClock, AFinishedEntryIgnoresLatePauseFlagsAndUpdates) {
  for (TransferState final_state :
       {TransferState::done, TransferState::failed, TransferState::cancelled}) {
    SCOPED_TRACE(static_cast<int>(final_state));
    const Listed l = add(1);
    list.set_pause_flags(key(1), l.generation, false, false);
    list.update(key(1), l.generation, final_state, "how it ended");
    clock += 5s;
    list.set_pause_flags(key(1), l.generation, false, true);
    list.update(key(1), l.generation, TransferState::moving, std::nullopt);
    const auto f = list.flags(key(1), l.generation);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->state, final_state);
    EXPECT_FALSE(f->paused_there);
    const auto v = view_of(1);
    EXPECT_EQ(v.detail, std::optional<std::string>("how it ended"));
    EXPECT_EQ(v.ended_s, 5u);
  }
}

TEST_F(TransfersOnAClock, TheRateIsTheProgressOverTheLastThreeSeconds) {
  const Listed l = add(1, TransferState::moving, std::nullopt, 1'000'000);
  auto at = [&](std::chrono::nanoseconds step, std::uint64_t progress) {
    clock += step;
    l.progress->store(progress);
    return view_of(1).rate;
  };
  // The first view has only its own sample.
  EXPECT_EQ(at(0s, 500), 0u);
  EXPECT_EQ(at(1s, 1500), 1000u);
  EXPECT_EQ(at(1s, 2500), 1000u);
  EXPECT_EQ(at(1s, 6500), 2000u);  // samples at 0, 1, 2, 3 s: the window still starts at 0
  // At 4 s the sample at 1 s is exactly 3 s old: not past the window, so the one at 0 s stays.
  EXPECT_EQ(at(1s, 7500), 1750u);  // (7500 - 500) / 4
  // A nanosecond later it is: the window starts at 1 s.
  EXPECT_EQ(at(1ns, 7500), 1999u);  // (7500 - 1500) / (3 s + 1 ns), truncated
  // A fraction of a second counts as such.
  EXPECT_EQ(at(500ms - 1ns, 9500), 2285u);  // (9500 - 1500) / 3.5 s, truncated
}

TEST_F(TransfersOnAClock, OnlyAMovingTransferHasARateAndAPauseKeepsItsSamples) {
  const Listed l = add(1, TransferState::moving, std::nullopt, 1'000'000);
  (void)list.views();
  clock += 1s;
  l.progress->store(1000);
  EXPECT_EQ(view_of(1).rate, 1000u);
  list.set_pause_flags(key(1), l.generation, true, false);
  clock += 1s;
  EXPECT_EQ(view_of(1).rate, 0u);
  clock += 3s;
  EXPECT_EQ(view_of(1).rate, 0u);
  // Moving again half a second later: the window starts at a sample taken while it was paused
  // (1000 bytes at 2 s).
  list.set_pause_flags(key(1), l.generation, false, false);
  clock += 500ms;
  l.progress->store(4000);
  EXPECT_EQ(view_of(1).rate, 857u);  // (4000 - 1000) / 3.5 s
  // Progress that goes back (a restarted attempt) is no rate, not a wrapped one.
  clock += 1s;
  l.progress->store(0);
  EXPECT_EQ(view_of(1).rate, 0u);
}

TEST_F(TransfersOnAClock, FinishedTransfersGoAfterSixHours) {
  add_ended(1);
  const Listed running = add(2, TransferState::moving);
  EXPECT_EQ(view_of(1).ended_s, 1u);  // in its first second
  clock += 1999ms;
  EXPECT_EQ(view_of(1).ended_s, 1u);
  clock += 1ms;
  EXPECT_EQ(view_of(1).ended_s, 2u);
  clock += 21'600s - 2s - 1ns;
  EXPECT_EQ(ids(), (std::vector<std::string>{hex(2), hex(1)}));
  clock += 1ns;
  EXPECT_EQ(ids(), (std::vector<std::string>{hex(2)}));
  EXPECT_EQ(view_of(2).ended_s, 0u);
  (void)running;
}

TEST_F(TransfersOnAClock, AtMostTwelveFinishedStayTheEarliestListedGoingFirst) {
  // Unfinished transfers stay however many there are.
  for (std::uint8_t n = 100; n < 120; ++n) add(n, TransferState::moving);
  for (std::uint8_t n = 1; n <= 12; ++n) add_ended(n);
  EXPECT_EQ(list.views().size(), 32u);
  // The thirteenth goes in at the end; the first one listed goes at the next prune.
  add(13);
  const Listed l = add(14);
  list.update(key(14), l.generation, TransferState::done, std::nullopt);
  list.prune();
  std::vector<std::string> got = ids();
  EXPECT_EQ(got.size(), 20u + 12u + 1u);
  EXPECT_EQ(std::count(got.begin(), got.end(), hex(1)), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), hex(2)), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), hex(14)), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), hex(13)), 1);  // not finished
}

struct VerbCase {
  const char* what;
  TransferState state;
  TransferVerb verb;
  Response answer;
  std::optional<TransferControl> told;
  bool paused_here;
  bool fetch;
};

TEST_F(TransfersOnAClock, VerbsOnAnUnfinishedTransferAnswerAndTellItsTask) {
  const Response::Done goes_on{"it goes on"};
  const VerbCase cases[] = {
      {"pause held", TransferState::held, TransferVerb::Pause,
       Response::failed("nothing of it moves until it is fetched",
                        kr_api::Said::make("files_held")),
       std::nullopt, false, false},
      {"resume held", TransferState::held, TransferVerb::Resume,
       Response::Done{"fetching; the files go on the clipboard once they are here"},
       TransferControl::Fetch, false, true},
      {"resume moving", TransferState::moving, TransferVerb::Resume, goes_on,
       TransferControl::Resume, false, false},
      {"pause moving", TransferState::moving, TransferVerb::Pause,
       Response::Done{"paused here; it goes on when you resume it"}, TransferControl::Pause, true,
       false},
      {"pause waiting", TransferState::waiting, TransferVerb::Pause,
       Response::Done{"paused here; it goes on when you resume it"}, TransferControl::Pause, true,
       false},
      {"cancel asking", TransferState::asking, TransferVerb::Cancel,
       Response::Done{"cancelled on both computers"}, TransferControl::Cancel, false, false},
      {"cancel held", TransferState::held, TransferVerb::Cancel,
       Response::Done{"cancelled on both computers"}, TransferControl::Cancel, false, false},
  };
  std::uint8_t n = 1;
  for (const VerbCase& c : cases) {
    auto [tx, rx] = kr_rt::make_unbounded_queue<TransferControl>();
    const Listed l = add(n, c.state, std::move(tx));
    EXPECT_EQ(list.apply_verb(hex(n), c.verb), c.answer) << c.what;
    auto told = rx.try_recv();
    if (c.told) {
      EXPECT_TRUE(told.ok() && told.value() == *c.told) << c.what;
    } else {
      EXPECT_FALSE(told.ok()) << c.what;
    }
    const std::optional<TransferFlags> f = list.flags(key(n), l.generation);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->state, c.state) << c.what << ": the task changes the state, not the verb";
    EXPECT_EQ(f->paused_here, c.paused_here) << c.what;
    EXPECT_EQ(f->fetch_requested, c.fetch) << c.what;
    ++n;
  }
}

TEST_F(TransfersOnAClock, ResumeClearsPausedHereAndAGoneTaskGetsTheSameAnswer) {
  const Listed l = add(1, TransferState::paused);  // no control channel
  EXPECT_EQ(list.apply_verb(hex(1), TransferVerb::Pause),
            Response(Response::Done{"paused here; it goes on when you resume it"}));
  EXPECT_TRUE(list.flags(key(1), l.generation)->paused_here);
  EXPECT_EQ(list.apply_verb(hex(1), TransferVerb::Resume), Response(Response::Done{"it goes on"}));
  EXPECT_FALSE(list.flags(key(1), l.generation)->paused_here);
}

TEST_F(TransfersOnAClock, VerbsOnFinishedTransfersAndUnknownIds) {
  const Response no_such =
      Response::failed("no such transfer", kr_api::Said::make("files_no_transfer"));
  const Response ended =
      Response::failed("that transfer has ended", kr_api::Said::make("files_ended"));
  add(1);
  add_ended(2);
  add(3);
  EXPECT_EQ(list.apply_verb(hex(2), TransferVerb::Pause), ended);
  EXPECT_EQ(list.apply_verb(hex(2), TransferVerb::Resume), ended);
  EXPECT_EQ(list.apply_verb(hex(2), TransferVerb::Cancel),
            Response(Response::Done{"taken off the list"}));
  EXPECT_EQ(ids(), (std::vector<std::string>{hex(3), hex(1)}));
  EXPECT_EQ(list.apply_verb(hex(2), TransferVerb::Cancel), no_such);

  const std::string upper = [&] {
    std::string s = hex(1);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  EXPECT_EQ(list.apply_verb(upper, TransferVerb::Resume), Response(Response::Done{"it goes on"}));
  for (const std::string& bad : {hex(1).substr(1), hex(1) + "0", "g" + hex(1).substr(1),
                                 std::string(), " " + hex(1), hex(9)}) {
    for (TransferVerb v : {TransferVerb::Pause, TransferVerb::Resume, TransferVerb::Cancel}) {
      EXPECT_EQ(list.apply_verb(bad, v), no_such) << "\"" << bad << "\"";
    }
  }
}

TEST_F(TransfersOnAClock, AFinalStateClosesTheTaskChannel) {
  auto [tx, rx] = kr_rt::make_unbounded_queue<TransferControl>();
  const Listed l = add(1, TransferState::moving, std::move(tx));
  list.update(key(1), l.generation, TransferState::moving, std::nullopt);
  EXPECT_EQ(rx.try_recv().error(), kr_rt::RecvError::empty);
  list.update(key(1), l.generation, TransferState::cancelled, "cancelled on desk");
  EXPECT_EQ(rx.try_recv().error(), kr_rt::RecvError::closed);
  EXPECT_EQ(view_of(1).detail, "cancelled on desk");
}

TEST_F(TransfersOnAClock, TheEnginesFlagsAreKeptAsSet) {
  EXPECT_FALSE(list.pace_files());
  EXPECT_FALSE(list.clipboard_on());
  list.set_flags(true, false);
  EXPECT_TRUE(list.pace_files());
  EXPECT_FALSE(list.clipboard_on());
  list.set_flags(false, true);
  EXPECT_FALSE(list.pace_files());
  EXPECT_TRUE(list.clipboard_on());
}

TEST_F(TransfersOnAClock, ConnectedComputersAreWatched) {
  EXPECT_EQ(list.peer_files(seat(1)), std::nullopt);
  const std::uint64_t seen = list.peer_changes();
  bool woke = false;
  std::thread waiter(
      [&] { woke = list.wait_peer_change_blocking(seen, std::chrono::steady_clock::now() + 60s); });
  list.set_peer(seat(1), FilesPeer::Files);
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(list.peer_files(seat(1)), 1);
  list.set_peer(seat(2), FilesPeer::NoFiles);
  EXPECT_EQ(list.peer_files(seat(2)), 0);
  list.set_peer(seat(1), FilesPeer::Gone);
  EXPECT_EQ(list.peer_files(seat(1)), std::nullopt);
  EXPECT_EQ(list.peer_files(seat(2)), 0);
  // Three changes since `seen`: a wait past the latest count times out, one past an earlier
  // count ends at once.
  const std::uint64_t now_seen = list.peer_changes();
  EXPECT_GE(now_seen, seen + 3);
  EXPECT_FALSE(list.wait_peer_change_blocking(now_seen, std::chrono::steady_clock::now()));
  EXPECT_TRUE(list.wait_peer_change_blocking(seen, std::chrono::steady_clock::now()));
}

// The room check over a list whose free-space probe answers what the case gives: what the other
// incoming transfers still expect comes off the free space, the bytes held here come off the
// need, 1 GiB stays spare, and a reserving check that fits marks the transfer.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Another transfer on the list beside the one checked.
struct OtherTransfer {
  bool outgoing = false;
  bool reserved = true;  // passed a reserving check of its own
  TransferState state = TransferState::moving;
  std::uint64_t total = 3 * kGiB;
  std::uint64_t progress = kGiB;
};

struct RoomCase {
  const char* what;
  std::optional<OtherTransfer> other;
  std::optional<std::uint64_t> free;  // none: the probe cannot read it
  std::uint64_t total = 0;
  std::uint64_t held = 0;
  bool reserve = true;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> no_room;  // needed, available
  bool reserved = false;                                           // this transfer's mark after
};

struct RoomCheck : ::testing::TestWithParam<RoomCase> {
  std::optional<std::uint64_t> free_now = std::uint64_t{1} << 50;
  std::vector<std::filesystem::path> asked;
  Transfers list{Transfers::Setup{
      std::make_shared<kr_store::SharedRoster>(), "/downloads",
      [this](const std::filesystem::path& at) -> kr_core::Result<std::uint64_t, std::string> {
        asked.push_back(at);
        if (!free_now) return kr_core::Err(std::string("Input/output error"));
        return *free_now;
      },
      [] { return Instant{} + 100h; }}};

  // Lists incoming (or outgoing) transfer n.
  std::pair<TransferKey, Listed> add(std::uint8_t n, bool outgoing, std::uint64_t total) {
    NewTransfer t;
    t.key = TransferKey{outgoing, offer(n), seat(2)};
    t.files = 1;
    t.total = total;
    t.state = TransferState::asking;
    const TransferKey k = t.key;
    return {k, list.add(std::move(t))};
  }
};

TEST_P(RoomCheck, Offer) {
  const RoomCase& c = GetParam();
  if (c.other) {
    const auto [k, l] = add(1, c.other->outgoing, c.other->total);
    if (c.other->reserved) {
      ASSERT_FALSE(list.check_room(k, l.generation, c.other->total, 0, "/downloads/other", true));
    }
    l.progress->store(c.other->progress);
    list.update(k, l.generation, c.other->state, std::nullopt);
  }
  free_now = c.free;
  asked.clear();
  const auto [k, l] = add(2, false, c.total);
  kr_link::testing::LogCapture log;
  const auto answer =
      list.check_room(k, l.generation, c.total, c.held, "/downloads/Korvane/desk", c.reserve);
  EXPECT_EQ(asked, std::vector<std::filesystem::path>{"/downloads/Korvane/desk"});
  if (c.no_room) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->needed, c.no_room->first);
    EXPECT_EQ(answer->available, c.no_room->second);
  } else {
    EXPECT_FALSE(answer) << "no room: " << answer->needed << " needed, " << answer->available;
  }
  EXPECT_EQ(list.flags(k, l.generation)->room_reserved, c.reserved);
  const std::vector<std::string> unknown{
      "INFO korvaned::files: free space here is not known (Input/output error); the files come "
      "anyway"};
  EXPECT_EQ(log.lines(), c.free ? std::vector<std::string>{} : unknown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoomCheck,
    ::testing::Values(
        RoomCase{"alone", {}, 2 * kGiB, 600 * kMiB, 0, true, {}, true},
        RoomCase{"short_of_the_spare",
                 {},
                 3 * kGiB / 2,
                 600 * kMiB,
                 0,
                 true,
                 {{600 * kMiB + kGiB, 3 * kGiB / 2}}},
        RoomCase{
            "bytes_held_lower_the_need", {}, 8 * kGiB / 5, 600 * kMiB, 100 * kMiB, true, {}, true},
        RoomCase{"held_beyond_the_total_needs_the_spare", {}, kGiB, 10, 20, true, {}, true},
        RoomCase{"one_byte_short", {}, kGiB + 99, 100, 0, true, {{kGiB + 100, kGiB + 99}}},
        RoomCase{"the_need_saturates",
                 {},
                 UINT64_MAX - 1,
                 UINT64_MAX,
                 0,
                 true,
                 {{UINT64_MAX, UINT64_MAX - 1}}},
        RoomCase{"another_admitted_transfers_rest_counts",
                 OtherTransfer{},
                 3 * kGiB,
                 100,
                 0,
                 true,
                 {{kGiB + 100, kGiB}}},
        RoomCase{"a_paused_one_counts",
                 OtherTransfer{.state = TransferState::paused},
                 3 * kGiB,
                 100,
                 0,
                 true,
                 {{kGiB + 100, kGiB}}},
        RoomCase{"more_than_it_expects_all_free",
                 OtherTransfer{.state = TransferState::moving, .total = kGiB, .progress = 2 * kGiB},
                 3 * kGiB,
                 100,
                 0,
                 true,
                 {},
                 true},
        RoomCase{"more_than_the_free_space_leaves_none",
                 OtherTransfer{.total = 10 * kGiB, .progress = 0},
                 3 * kGiB,
                 100,
                 0,
                 true,
                 {{kGiB + 100, 0}}},
        RoomCase{"a_waiting_one_does_not_count",
                 OtherTransfer{.state = TransferState::waiting},
                 3 * kGiB,
                 100,
                 0,
                 true,
                 {},
                 true},
        RoomCase{"a_done_one_does_not_count",
                 OtherTransfer{.state = TransferState::done},
                 3 * kGiB,
                 100,
                 0,
                 true,
                 {},
                 true},
        RoomCase{"a_cancelled_one_does_not_count",
                 OtherTransfer{.state = TransferState::cancelled},
                 3 * kGiB,
                 100,
                 0,
                 true,
                 {},
                 true},
        RoomCase{"an_unreserved_one_does_not_count",
                 OtherTransfer{.reserved = false},
                 3 * kGiB,
                 100,
                 0,
                 true,
                 {},
                 true},
        RoomCase{"an_outgoing_one_does_not_count",
                 OtherTransfer{.outgoing = true},
                 3 * kGiB,
                 100,
                 0,
                 true,
                 {},
                 true},
        RoomCase{"without_the_flag_nothing_is_reserved", {}, 2 * kGiB, 100, 0, false, {}, false},
        RoomCase{"unknown_free_space_lets_it_through",
                 OtherTransfer{},
                 std::nullopt,
                 std::uint64_t{1} << 60,
                 0,
                 true,
                 {},
                 true}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace korvaned::files::list_test
