// Sending an offer to a scripted receiver over real QUIC on loopback: the files and their streams,
// the answers and how each ends the attempt, the close codes the receiver sees, pause both ways,
// cancel, the two deadlines (shortened), and the offer task's waiting and back-off.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/send.hpp"
#include "files/wire_stream.hpp"
#include "kr_files/sha256.hpp"
#include "kr_link/quic/endpoint.hpp"
#include "kr_link/quic/tls_config.hpp"
#include "kr_link/quic/transport_settings.hpp"
#include "kr_test/files_peer.hpp"
#include "kr_test/quic_pair.hpp"
#include "kr_test/test_seats.hpp"

namespace korvaned::files::send::send_test {
namespace {

namespace quic = kr_link::quic;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using B = std::vector<std::uint8_t>;
using engine::testing::seat;
using kr_files::plan::ItemKind;
using wire::FilesFrame;

constexpr auto kLimit = std::chrono::seconds(120);

using kr_test::IoThread;
using kr_test::open_tls;

using kr_test::pattern;

B sha(const B& b) {
  const auto d = kr_test::digest_of(b);
  return B(d.begin(), d.end());
}

using TestDialer = kr_test::DirectFilesDialer;
using Scripted = kr_test::FilesReceiverEnd;

// One file stream as it arrived: header fields, the bytes and the digest.
struct Got {
  std::uint32_t index = 0;
  std::uint64_t start = 0;
  B bytes;
  B digest;
};

struct SendToScripted : ::testing::TestWithParam<const char*> {
  IoThread loop;
  IoThread pool;
  asio::io_context& io = loop.io;
  quic::TlsContext dialer_tls = open_tls();
  quic::TlsContext listener_tls = open_tls();
  std::shared_ptr<quic::Endpoint> dialer_ep = open();
  std::shared_ptr<quic::Endpoint> listener_ep = open();
  std::shared_ptr<TestDialer> dialer = [this] {
    auto d = std::make_shared<TestDialer>();
    d->from = dialer_ep;
    d->to = listener_ep->local_endpoint();
    d->key = listener_tls.identity->public_key();
    d->tls = dialer_tls;
    return d;
  }();
  SendTimes times;
  std::optional<quic::TransportSettings> server_transport;
  // File streams the scripted receiver lets be open at once, when not the files settings' own.
  std::optional<std::uint64_t> receiver_streams;
  std::shared_ptr<kr_store::SharedRoster> roster = std::make_shared<kr_store::SharedRoster>();
  std::shared_ptr<Transfers> transfers;
  fs::path dir = [] {
    fs::path p = fs::temp_directory_path() / ("korvane-send-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(randombytes_random()));
    fs::create_directories(p);
    return p;
  }();
  std::shared_ptr<kr_files::plan::OfferPlan> plan = std::make_shared<kr_files::plan::OfferPlan>();
  TransferKey key{true, {}, seat(1)};
  Listed listed;
  std::optional<kr_rt::Sender<TransferControl>> control_tx;
  std::optional<kr_rt::Receiver<TransferControl>> control_rx;
  bool paused_here = false;

  ~SendToScripted() override {
    // The loops' tasks write in `dir` and use the members below: they stop before those go.
    loop.stop();
    pool.stop();
    fs::remove_all(dir);
  }

  std::shared_ptr<quic::Endpoint> open() {
    quic::EndpointOptions o;
    o.bind = asio::ip::make_address(GetParam());
    auto ep = quic::Endpoint::open(io.get_executor(), o);
    EXPECT_TRUE(ep.ok());
    return *ep;
  }

  void SetUp() override {
    times.answer = 60s;
    times.confirm = 60s;
    times.close_wait = 2s;
    roster->roster.peers.push_back(kr_store::PeerRecord{
        seat(1), kr_core::id::SeatName::parse("desk").value(), kr_core::Platform::Linux,
        kr_store::Grants{}, std::nullopt, std::nullopt, 0});
    make_transfers();
  }

  void make_transfers() {
    transfers = std::make_shared<Transfers>(
        Transfers::Setup{roster, dir, {}, [] { return std::chrono::steady_clock::now(); }},
        Transfers::Sending{dialer, pool.io.get_executor(), times});
  }

  // Adds a file (contents) or a folder (none) to the plan.
  void item(const std::string& name, std::optional<B> contents) {
    kr_files::plan::OfferItem it;
    it.path = name;
    if (contents) {
      const fs::path p = dir / name;
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary)
          .write(reinterpret_cast<const char*>(contents->data()), contents->size());
      it.size = contents->size();
      plan->sources.push_back(p);
      plan->total += it.size;
    } else {
      it.kind = ItemKind::folder;
      plan->sources.push_back(std::nullopt);
    }
    plan->items.push_back(it);
  }

  void list() {
    auto [tx, rx] = kr_rt::make_queue<TransferControl>(16);
    control_tx.emplace(tx);
    control_rx.emplace(std::move(rx));
    NewTransfer t;
    t.key = key;
    t.name = "offer";
    t.total = plan->total;
    t.control = std::move(tx);
    listed = transfers->add(std::move(t));
  }

  template <class T>
  T run(asio::awaitable<T> a) {
    return kr_test::run_awaitable(io.get_executor(), std::move(a), kLimit);
  }

  // Starts one attempt on the loop; its outcome comes through the future.
  std::future<SendOutcome> start_attempt() {
    list();
    AttemptInputs in{"desk",       listed.generation, transfers,       plan,
                     &*control_rx, &paused_here,      listed.progress, key};
    return asio::co_spawn(io, attempt(std::move(in)), asio::use_future);
  }

  SendOutcome outcome(std::future<SendOutcome>& f) {
    if (f.wait_for(kLimit) != std::future_status::ready) {
      ADD_FAILURE() << "the attempt did not end";
      std::abort();
    }
    return f.get();
  }

  // Waits until the entry's flags pass the check (the entry is changed by the sender's task).
  template <class Check>
  asio::awaitable<void> until(Check check) {
    for (;;) {
      auto f = transfers->flags(key, listed.generation);
      if (f && check(*f)) co_return;
      asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }

  // Takes the sender's connection and control stream, and reads its offer.
  asio::awaitable<Scripted> accept_offer() {
    auto s = co_await kr_test::accept_files(
        *listener_ep, listener_tls,
        server_transport.value_or(quic::link_transport(std::chrono::seconds(30))),
        receiver_streams);
    EXPECT_TRUE(s.has_value());
    auto first = co_await s->frames->async_recv();
    EXPECT_TRUE(first && first->ok() && (*first)->as<FilesFrame::Offer>());
    co_return std::move(*s);
  }
};

// Reads one file stream to its end, waiting `slow` after each read.
asio::awaitable<std::optional<Got>> read_stream(quic::Connection& conn,
                                                std::chrono::milliseconds slow = {}) {
  auto s = co_await conn.accept_uni();
  if (!s) co_return std::nullopt;
  B all;
  std::array<std::uint8_t, 65536> buf{};
  for (;;) {
    auto n = co_await s->read(buf);
    if (!n.ok() || *n == 0) break;
    all.insert(all.end(), buf.begin(), buf.begin() + *n);
    if (slow.count() > 0) {
      const auto ex = co_await asio::this_coro::executor;
      asio::steady_timer timer(ex, slow);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  if (all.size() < 28) co_return std::nullopt;
  Got g;
  for (int i = 0; i < 4; ++i) g.index |= std::uint32_t{all[16 + i]} << (8 * i);
  for (int i = 0; i < 8; ++i) g.start |= std::uint64_t{all[20 + i]} << (8 * i);
  const std::size_t body_end = all.size() >= 60 ? all.size() - 32 : 28;
  g.bytes.assign(all.begin() + 28, all.begin() + body_end);
  g.digest.assign(all.begin() + body_end, all.end());
  co_return g;
}

struct Received {
  std::vector<Got> got;
  std::uint64_t code = 0;
};

std::string text_of(const SendOutcome& o) {
  if (std::holds_alternative<SendOutcome::Done>(o.value)) return "done";
  if (auto* f = std::get_if<SendOutcome::Failed>(&o.value)) return "failed: " + f->text;
  if (auto* c = std::get_if<SendOutcome::Cancelled>(&o.value)) {
    return "cancelled" + (c->where ? " on " + *c->where : std::string());
  }
  return "interrupted: " + std::get<SendOutcome::Interrupted>(o.value).text;
}

// The application code the receiver's connection ended with, as the sender closed it.
asio::awaitable<std::uint64_t> closed_with(quic::Connection& conn) {
  const auto r = co_await conn.closed();
  co_return r.kind == quic::CloseReason::Kind::PeerApplication ? r.code : 9999;
}

INSTANTIATE_TEST_SUITE_P(Loopback, SendToScripted, ::testing::Values("127.0.0.1", "::1"));

TEST_P(SendToScripted, AcceptedFilesGoInOrderAndTheDoneFrameEndsItDone) {
  const B big = pattern(600'000, 1);
  const B resumed = pattern(600'000, 2);
  item("folder", std::nullopt);
  item("folder/big", big);
  item("folder/empty", B{});
  item("folder/resumed", resumed);
  item("folder/had", pattern(10, 3));
  auto attempt_done = start_attempt();
  auto script = [](SendToScripted* t) -> asio::awaitable<Received> {
    Scripted s = co_await t->accept_offer();
    std::vector<wire::AcceptEntry> entries{{3, 300'000}, {4, 10}};
    {
      const FilesFrame frame = FilesFrame::Accept{std::move(entries)};
      (void)co_await wire::write_frame(s.send, frame);
    }
    Received r;
    for (int i = 0; i < 3; ++i) {
      auto g = co_await read_stream(s.conn);
      if (!g) break;
      r.got.push_back(*g);
    }
    {
      const FilesFrame frame = FilesFrame::Done{};
      (void)co_await wire::write_frame(s.send, frame);
    }
    r.code = co_await closed_with(s.conn);
    co_return r;
  };
  Received received = run(script(this));
  auto& got = received.got;
  const std::uint64_t code = received.code;
  EXPECT_EQ(text_of(outcome(attempt_done)), "done");
  EXPECT_EQ(code, 0u);
  ASSERT_EQ(got.size(), 3u);
  std::sort(got.begin(), got.end(), [](const Got& a, const Got& b) { return a.index < b.index; });
  EXPECT_EQ(got[0].index, 1u);
  EXPECT_EQ(got[0].start, 0u);
  EXPECT_EQ(got[0].bytes, big);
  EXPECT_EQ(got[0].digest, sha(big));
  EXPECT_EQ(got[1].index, 2u);
  EXPECT_TRUE(got[1].bytes.empty());
  EXPECT_EQ(got[1].digest, sha(B{}));
  EXPECT_EQ(got[2].index, 3u);
  EXPECT_EQ(got[2].start, 300'000u);
  EXPECT_EQ(got[2].bytes, B(resumed.begin() + 300'000, resumed.end()));
  EXPECT_EQ(got[2].digest, sha(resumed));
  // The 300,000 held there plus the 10 of the file held whole count from the start.
  EXPECT_EQ(listed.progress->load(), plan->total);
}

TEST_P(SendToScripted, EachRefusalHasItsTextAndClosesWithZero) {
  item("a", pattern(5, 1));
  struct Case {
    wire::RefuseReason reason;
    std::string text;
  };
  const Case cases[] = {
      {wire::RefuseReason::FilesOff,
       "desk does not take files from this computer (off): turn files on for this computer there"},
      {wire::RefuseReason::NoRoom, "desk has no room for them: off"},
      {wire::RefuseReason::NotTaken, "desk refused them: off"},
      {wire::RefuseReason::Declined, "desk declined them: off"},
      {wire::RefuseReason::Other, "desk refused them: off"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto attempt_done = start_attempt();
    auto script = [](SendToScripted* t, wire::RefuseReason r) -> asio::awaitable<std::uint64_t> {
      Scripted s = co_await t->accept_offer();
      {
        const FilesFrame frame = FilesFrame::Refuse{r, "off"};
        (void)co_await wire::write_frame(s.send, frame);
      }
      co_return co_await closed_with(s.conn);
    };
    EXPECT_EQ(run(script(this, c.reason)), 0u);
    EXPECT_EQ(text_of(outcome(attempt_done)), "failed: " + c.text);
  }
}

TEST_P(SendToScripted, AnAcceptOfFilesTheOfferDoesNotHaveClosesWithThree) {
  item("dir", std::nullopt);
  item("dir/a", pattern(100, 1));
  const std::vector<wire::AcceptEntry> bad[] = {{{2, 0}}, {{0, 0}}, {{1, 101}}};
  for (const auto& entries : bad) {
    auto attempt_done = start_attempt();
    auto script = [](SendToScripted* t,
                     std::vector<wire::AcceptEntry> e) -> asio::awaitable<std::uint64_t> {
      Scripted s = co_await t->accept_offer();
      {
        const FilesFrame frame = FilesFrame::Accept{std::move(e)};
        (void)co_await wire::write_frame(s.send, frame);
      }
      co_return co_await closed_with(s.conn);
    };
    EXPECT_EQ(run(script(this, entries)), 3u);
    EXPECT_EQ(text_of(outcome(attempt_done)),
              "failed: desk answered with files this offer does not have");
  }
}

// How the receiver ends the connection after taking the one file, and what the sender makes of it.
TEST_P(SendToScripted, TheReceiversCloseCodesDuringTheTransfer) {
  item("a", pattern(1000, 1));
  struct Case {
    std::uint64_t code;
    bool done_frame_first;
    std::string outcome;
  };
  const Case cases[] = {{0, false, "interrupted: the connection closed"},
                        {0, true, "done"},
                        {20, false, "cancelled on desk"},
                        {21, false, "failed: desk could not take them"},
                        {22, false, "interrupted: a newer connection took over"},
                        {7, false, "interrupted: the other computer closed it (7)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    auto attempt_done = start_attempt();
    auto script = [](SendToScripted* t, Case c) -> asio::awaitable<bool> {
      Scripted s = co_await t->accept_offer();
      {
        const FilesFrame frame = FilesFrame::Accept{};
        (void)co_await wire::write_frame(s.send, frame);
      }
      auto g = co_await read_stream(s.conn);
      if (c.done_frame_first) {
        const FilesFrame frame = FilesFrame::Done{};
        (void)co_await wire::write_frame(s.send, frame);
      }
      s.conn.close(c.code);
      co_return g.has_value();
    };
    EXPECT_TRUE(run(script(this, c)));
    EXPECT_EQ(text_of(outcome(attempt_done)), c.outcome);
  }
}

TEST_P(SendToScripted, AFailedFrameAndAFrameOutOfTurn) {
  item("a", pattern(1000, 1));
  struct Case {
    FilesFrame frame;
    std::uint64_t code;
    std::string outcome;
  };
  const Case cases[] = {{FilesFrame::Failed{"disk broke"}, 21, "failed: desk: disk broke"},
                        {FilesFrame::Accept{}, 3, "failed: desk said something out of turn"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    auto attempt_done = start_attempt();
    auto script = [](SendToScripted* t, FilesFrame f) -> asio::awaitable<std::uint64_t> {
      Scripted s = co_await t->accept_offer();
      {
        const FilesFrame frame = FilesFrame::Accept{};
        (void)co_await wire::write_frame(s.send, frame);
      }
      (void)co_await read_stream(s.conn);
      {
        const FilesFrame frame = f;
        (void)co_await wire::write_frame(s.send, frame);
      }
      co_return co_await closed_with(s.conn);
    };
    EXPECT_EQ(run(script(this, c.frame)), c.code);
    EXPECT_EQ(text_of(outcome(attempt_done)), c.outcome);
  }
}

// The file on disk changes between the offer and its sending: only the offered bytes go, and a
// file that shrank or went away fails the offer with its stream finished short.
TEST_P(SendToScripted, AFileChangedAfterTheOffer) {
  const B offered = pattern(1000, 4);
  struct Case {
    std::string name;
    std::optional<B> on_disk;  // none: deleted
    B stream;                  // everything after the header
    std::string outcome;
  };
  B grown = offered;
  const B tail = pattern(10, 9);
  grown.insert(grown.end(), tail.begin(), tail.end());
  B whole = offered;
  const B digest = sha(offered);
  whole.insert(whole.end(), digest.begin(), digest.end());
  const B half(offered.begin(), offered.begin() + 500);
  const Case cases[] = {
      {"grown", grown, whole, "done"},
      {"halved", half, half, "failed: {} got shorter while it was being sent: send it again"},
      {"deleted", std::nullopt, B{}, "failed: {} cannot be read: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plan = std::make_shared<kr_files::plan::OfferPlan>();
    item(c.name, offered);
    const fs::path p = *plan->sources.back();
    if (c.on_disk) {
      std::ofstream(p, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(c.on_disk->data()), c.on_disk->size());
    } else {
      fs::remove(p);
    }
    auto attempt_done = start_attempt();
    auto script = [](SendToScripted* t, bool fails) -> asio::awaitable<std::pair<B, std::string>> {
      Scripted s = co_await t->accept_offer();
      {
        const FilesFrame frame = FilesFrame::Accept{};
        (void)co_await wire::write_frame(s.send, frame);
      }
      auto g = co_await read_stream(s.conn);
      B body;
      if (g) {
        body = g->bytes;
        body.insert(body.end(), g->digest.begin(), g->digest.end());
      }
      std::string said = "nothing";
      if (fails) {
        auto next = co_await s.frames->async_recv();
        if (next && next->ok()) {
          if (auto* f = (*next)->as<FilesFrame::Failed>()) said = "failed: " + f->detail;
        }
        s.conn.close(0);
      } else {
        const FilesFrame frame = FilesFrame::Done{};
        (void)co_await wire::write_frame(s.send, frame);
      }
      (void)co_await s.conn.closed();
      co_return std::pair{body, said};
    };
    const auto [body, said] = run(script(this, c.outcome != "done"));
    const std::string want = fmt::format(fmt::runtime(c.outcome), p.string());
    EXPECT_EQ(body, c.stream);
    EXPECT_EQ(text_of(outcome(attempt_done)), want);
    if (want != "done") {
      EXPECT_EQ(said, want);
    }
  }
}

TEST_P(SendToScripted, CancelWhileWaitingForTheAnswerClosesWithTwenty) {
  item("a", pattern(10, 1));
  auto attempt_done = start_attempt();
  auto script = [](SendToScripted* t) -> asio::awaitable<std::uint64_t> {
    Scripted s = co_await t->accept_offer();
    (void)t->control_tx->try_send(TransferControl::Cancel);
    co_return co_await closed_with(s.conn);
  };
  EXPECT_EQ(run(script(this)), 20u);
  EXPECT_EQ(text_of(outcome(attempt_done)), "cancelled");
}

TEST_P(SendToScripted, BothDeadlinesGiveUpWithTwentyOne) {
  times.answer = 300ms;
  times.confirm = 300ms;
  make_transfers();
  item("a", pattern(10, 1));
  for (bool accept : {false, true}) {
    auto attempt_done = start_attempt();
    auto script = [](SendToScripted* t, bool accept) -> asio::awaitable<std::uint64_t> {
      Scripted s = co_await t->accept_offer();
      if (accept) {
        {
          const FilesFrame frame = FilesFrame::Accept{};
          (void)co_await wire::write_frame(s.send, frame);
        }
        (void)co_await read_stream(s.conn);
      }
      co_return co_await closed_with(s.conn);
    };
    EXPECT_EQ(run(script(this, accept)), 21u);
    const std::string name = "desk";
    EXPECT_EQ(text_of(outcome(attempt_done)),
              accept ? "failed: " + name + " did not say it had the files"
                     : "failed: " + name + " did not answer");
  }
}

TEST_P(SendToScripted, PauseBothWays) {
  item("a", pattern(100, 1));
  paused_here = true;  // paused by the user before the answer: sent to no one
  auto attempt_done = start_attempt();
  auto script = [](SendToScripted* t) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto flags = [t, &seen] {
      auto f = t->transfers->flags(t->key, t->listed.generation);
      seen.push_back(std::to_string(static_cast<int>(f->state)) + (f->paused_here ? "h" : "") +
                     (f->paused_there ? "t" : ""));
    };
    Scripted s = co_await t->accept_offer();
    {
      const FilesFrame frame = FilesFrame::Accept{};
      (void)co_await wire::write_frame(s.send, frame);
    }
    // Paused here: nothing arrives until the user resumes, and the receiver hears of it.
    co_await t->until([](const TransferFlags& f) { return f.state == TransferState::paused; });
    flags();
    (void)t->control_tx->try_send(TransferControl::Resume);
    auto p = co_await s.frames->async_recv();
    seen.push_back(p && p->ok() && (*p)->as<FilesFrame::Pause>()
                       ? "pause " + std::to_string((*p)->as<FilesFrame::Pause>()->value)
                       : "no pause frame");
    auto g = co_await read_stream(s.conn);
    seen.push_back(g ? "file" : "no file");
    {
      const FilesFrame frame = FilesFrame::Pause{1};
      (void)co_await wire::write_frame(s.send, frame);
    }
    // The sender's entry follows the receiver's pause; a done frame still ends it.
    co_await t->until([](const TransferFlags& f) { return f.paused_there; });
    flags();
    {
      const FilesFrame frame = FilesFrame::Done{};
      (void)co_await wire::write_frame(s.send, frame);
    }
    (void)co_await closed_with(s.conn);
    co_return seen;
  };
  EXPECT_EQ(run(script(this)), (std::vector<std::string>{"4h", "pause 0", "file", "4t"}));
  EXPECT_EQ(text_of(outcome(attempt_done)), "done");
}

// The offer task: its entry while the computer is away or cannot take files, pause and cancel
// while it waits, and the growing pause between interrupted attempts.
TEST_P(SendToScripted, TheOfferTaskWaitsForThePeerAndHonoursPauseAndCancel) {
  item("a", pattern(10, 1));
  list();
  auto task =
      asio::co_spawn(io, run_offer(transfers, plan, std::move(*control_rx), key), asio::use_future);
  auto view = [this] {
    for (;;) {
      for (const auto& v : transfers->views()) {
        if (v.id == key.offer.to_hex()) return v;
      }
    }
  };
  auto until_detail = [&](const std::optional<std::string>& detail, TransferState state) {
    for (int i = 0; i < 6000; ++i) {
      const auto v = view();
      if (v.detail == detail && v.state == state) return true;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the entry never showed " << detail.value_or("no detail");
    return false;
  };
  EXPECT_TRUE(until_detail("waits for desk to be online", TransferState::waiting));
  transfers->set_peer(seat(1), engine::FilesPeer::NoFiles);
  EXPECT_TRUE(until_detail("desk runs a Korvane that does not take files: update it there",
                           TransferState::waiting));
  ASSERT_TRUE(control_tx->try_send(TransferControl::Pause).ok());
  EXPECT_TRUE(until_detail(std::nullopt, TransferState::paused));
  EXPECT_TRUE(view().paused_here);
  ASSERT_TRUE(control_tx->try_send(TransferControl::Resume).ok());
  EXPECT_TRUE(until_detail("desk runs a Korvane that does not take files: update it there",
                           TransferState::waiting));
  ASSERT_TRUE(control_tx->try_send(TransferControl::Cancel).ok());
  ASSERT_EQ(task.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(view().state, TransferState::cancelled);
  EXPECT_EQ(view().detail, std::nullopt);
  EXPECT_TRUE(dialer->dials.empty());
}

TEST(RetryWait, DoublesUpToTheLongestAndStartsAgainAfterALongAttempt) {
  const SendTimes times;  // 1 s first, 30 s longest, an attempt over 30 s is long
  using D = SendTimes::Duration;
  struct Case {
    std::optional<D> previous;
    D lasted;
    D want;
  };
  const Case cases[] = {
      {std::nullopt, 1s, 1s},
      {1s, 1s, 2s},
      {2s, 1s, 4s},
      {4s, 1s, 8s},
      {8s, 1s, 16s},
      {16s, 1s, 30s},
      {30s, 1s, 30s},
      {30s, 0s, 30s},
      {30s, 30s, 30s},  // exactly 30 s is not longer
      {16s, 30s, 30s},
      {30s, 30s + 1ns, 1s},  // a fraction over it is
      {8s, 30s + 1ns, 1s},
      {std::nullopt, 30s + 1ns, 1s},
      {30s, std::chrono::hours(2), 1s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_wait(c.previous, c.lasted, times), c.want)
        << (c.previous ? c.previous->count() : -1) << " after " << c.lasted.count();
  }
  // The sequence an offer waits through while every attempt is short.
  std::optional<D> wait;
  std::vector<D> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(*(wait = retry_wait(wait, 1ms, times)));
  EXPECT_EQ(waits, (std::vector<D>{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}));
}

TEST_P(SendToScripted, InterruptedAttemptsWaitLongerEachTimeUpToTheLongestPause) {
  times.first_backoff = 10ms;
  times.max_backoff = 40ms;
  make_transfers();
  dialer->fail_with = "desk is not connected";
  item("a", pattern(10, 1));
  list();
  transfers->set_peer(seat(1), engine::FilesPeer::Files);
  auto task =
      asio::co_spawn(io, run_offer(transfers, plan, std::move(*control_rx), key), asio::use_future);
  // Eight attempts: pauses of 10, 20, 40 and then 40 ms (80, 160, ... without the limit).
  for (int i = 0; i < 60000; ++i) {
    {
      std::lock_guard lock(dialer->mu);
      if (dialer->dials.size() >= 8) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(control_tx->try_send(TransferControl::Cancel).ok());
  ASSERT_EQ(task.wait_for(kLimit), std::future_status::ready);
  std::vector<std::chrono::steady_clock::time_point> dials;
  {
    std::lock_guard lock(dialer->mu);
    dials = dialer->dials;
  }
  ASSERT_GE(dials.size(), 8u);
  const std::chrono::milliseconds least[] = {10ms, 20ms, 40ms, 40ms, 40ms, 40ms, 40ms};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_GE(dials[i + 1] - dials[i], least[i]) << i;
  for (const auto& v : transfers->views()) {
    EXPECT_EQ(v.state, TransferState::cancelled);
  }
}

// Many files to a receiver that takes one stream at a time, slowly, and lets at most five be open:
// the sender waits for the stream credit each time and never fails for the want of it.
TEST_P(SendToScripted, AHundredFilesToASlowReceiverWaitForStreamCredit) {
  // A hundred files, twenty times the streams the receiver lets be open at once.
  constexpr int kFiles = 100;
  constexpr std::size_t kSize = 262'144;
  const B content = pattern(kSize, 9);
  item("first", content);
  for (int i = 1; i < kFiles; ++i) {
    const fs::path p = dir / ("copy" + std::to_string(i));
    fs::create_hard_link(dir / "first", p);
    kr_files::plan::OfferItem it;
    it.path = p.filename().string();
    it.size = content.size();
    plan->items.push_back(it);
    plan->sources.push_back(p);
    plan->total += it.size;
  }
  dialer->transport = quic::files_transport(std::chrono::seconds(30));
  receiver_streams = 5;
  auto attempt_done = start_attempt();
  auto script = [](SendToScripted* t) -> asio::awaitable<std::vector<std::string>> {
    Scripted s = co_await t->accept_offer();
    {
      const FilesFrame frame = FilesFrame::Accept{};
      (void)co_await wire::write_frame(s.send, frame);
    }
    const B want = sha(pattern(kSize, 9));
    std::vector<std::string> wrong;
    for (std::uint32_t i = 0; i < kFiles; ++i) {
      auto g = co_await read_stream(s.conn, std::chrono::milliseconds(1));
      if (!g) {
        wrong.push_back("no stream " + std::to_string(i));
        break;
      }
      if (g->index != i || g->bytes.size() != kSize || g->digest != want) {
        wrong.push_back("file " + std::to_string(i) + " came as " + std::to_string(g->index));
      }
    }
    const FilesFrame frame = FilesFrame::Done{};
    (void)co_await wire::write_frame(s.send, frame);
    (void)co_await closed_with(s.conn);
    co_return wrong;
  };
  EXPECT_EQ(run(script(this)), std::vector<std::string>{});
  EXPECT_EQ(text_of(outcome(attempt_done)), "done");
}

// A pause while a file's bytes are under way stops them within a paced piece, not at the end of
// the chunk being written; resumed, the rest of the file follows whole.
TEST_P(SendToScripted, APauseHereStopsAFileMidChunk) {
  constexpr std::size_t kSize = 600'000;      // chunks of 262,144, 262,144 and 75,712 bytes
  constexpr std::size_t kPausedAt = 270'000;  // just into the second chunk
  const B content = pattern(kSize, 5);
  item("a", content);
  transfers->set_flags(true, false);  // paced: pieces of at most 16 KiB
  auto attempt_done = start_attempt();
  struct Seen {
    std::uint64_t stopped_after = 0;  // bytes the sender wrote once the pause took hold
    std::uint64_t still_after = 0;    // the same, half a second later
    bool whole = false;
  };
  auto script = [](SendToScripted* t, B content) -> asio::awaitable<Seen> {
    Scripted s = co_await t->accept_offer();
    {
      const FilesFrame frame = FilesFrame::Accept{};
      (void)co_await wire::write_frame(s.send, frame);
    }
    auto stream = co_await s.conn.accept_uni();
    EXPECT_TRUE(stream.has_value());
    B all;
    std::array<std::uint8_t, 4096> buf{};
    const auto ex = co_await asio::this_coro::executor;
    auto sleep = [&ex](std::chrono::milliseconds d) -> asio::awaitable<void> {
      asio::steady_timer timer(ex, d);
      co_await timer.async_wait(asio::use_awaitable);
    };
    while (all.size() < 28 + kPausedAt) {
      auto n = co_await stream->read(buf);
      if (!n.ok() || *n == 0) break;
      all.insert(all.end(), buf.begin(), buf.begin() + *n);
    }
    (void)t->control_tx->try_send(TransferControl::Pause);
    auto p = co_await s.frames->async_recv();
    EXPECT_TRUE(p && p->ok() && (*p)->as<FilesFrame::Pause>());
    Seen seen;
    co_await sleep(200ms);  // a piece already past its pause check may still land
    seen.stopped_after = t->listed.progress->load();
    co_await sleep(500ms);
    seen.still_after = t->listed.progress->load();
    (void)t->control_tx->try_send(TransferControl::Resume);
    for (;;) {
      auto n = co_await stream->read(buf);
      if (!n.ok() || *n == 0) break;
      all.insert(all.end(), buf.begin(), buf.begin() + *n);
    }
    B want(all.begin(), all.begin() + 28);
    want.insert(want.end(), content.begin(), content.end());
    const B digest = sha(content);
    want.insert(want.end(), digest.begin(), digest.end());
    seen.whole = all == want;
    const FilesFrame frame = FilesFrame::Done{};
    (void)co_await wire::write_frame(s.send, frame);
    (void)co_await closed_with(s.conn);
    co_return seen;
  };
  const Seen seen = run(script(this, content));
  EXPECT_GE(seen.stopped_after, kPausedAt);
  // Stopped inside the second chunk, not at its end.
  EXPECT_LT(seen.stopped_after, 2 * 262'144u);
  EXPECT_EQ(seen.still_after, seen.stopped_after);
  EXPECT_TRUE(seen.whole);
  EXPECT_EQ(text_of(outcome(attempt_done)), "done");
}

// How a connection's end reads once the sender has stopped sending on it: the receiver's close
// code, or no end at all within the wait, which the sender then closes as given up.
TEST_P(SendToScripted, TheCloseWaitReadsTheReceiversEnd) {
  struct Case {
    std::optional<std::uint64_t> receiver_closes;
    std::string outcome;
    std::uint64_t receiver_sees;
  };
  const Case cases[] = {
      {std::nullopt, "interrupted: the files connection stopped answering", 21},
      {0, "interrupted: the connection closed", 0},
      {20, "cancelled", 20},
      {21, "failed: the other computer could not take them", 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    // The receiver closes only once the sender holds the connection.
    auto dialed = std::make_shared<kr_rt::Signal>();
    auto script = [](SendToScripted* t, std::optional<std::uint64_t> code,
                     std::shared_ptr<kr_rt::Signal> dialed) -> asio::awaitable<std::uint64_t> {
      auto scfg =
          quic::server_config(t->listener_tls, quic::link_transport(std::chrono::seconds(30)));
      quic::Connection conn;
      for (;;) {
        auto in = co_await t->listener_ep->accept();
        auto accepted = in->accept(*scfg);
        if (!accepted.ok()) continue;
        conn = *accepted;
        break;
      }
      (void)co_await conn.handshake();
      if (code) {
        co_await dialed->async_wait();
        conn.close(*code);
        co_return *code;
      }
      co_return co_await closed_with(conn);
    };
    auto receiver = asio::co_spawn(io, script(this, c.receiver_closes, dialed), asio::use_future);
    auto conn = run([](TestDialer& d) -> asio::awaitable<std::optional<quic::Connection>> {
      auto c = co_await d.dial(seat(1));
      if (!c.ok()) co_return std::nullopt;
      co_return *c;
    }(*dialer));
    ASSERT_TRUE(conn.has_value());
    dialed->notify();
    const SendOutcome out = run(wait_close(*conn, 300ms));
    EXPECT_EQ(text_of(out), c.outcome);
    ASSERT_EQ(receiver.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(receiver.get(), c.receiver_sees);
    conn->close(0);
  }
}

TEST(WaitUnpaused, ReturnsWhenNothingIsPausedAndEndsWithTheWatch) {
  asio::io_context io;
  struct Case {
    std::string name;
    bool paused;
    std::function<void(PauseState&)> then;  // done while the wait waits
    std::string want;
  };
  const Case cases[] = {
      {"not paused", false, nullptr, "ok"},
      {"resumed", true, [](PauseState& p) { p.set(false); }, "ok"},
      {"watch closed while paused", true, [](PauseState& p) { p.close(); }, "ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PauseState pause(c.paused);
    auto waited = asio::co_spawn(
        io,
        [](PauseState& p) -> asio::awaitable<std::string> {
          const auto r = co_await wait_unpaused(p);
          co_return r.ok() ? std::string("ok") : r.error();
        }(pause),
        asio::use_future);
    io.restart();
    io.run_for(50ms);
    if (c.then) {
      EXPECT_NE(waited.wait_for(0s), std::future_status::ready) << "it did not wait";
      c.then(pause);
    }
    io.restart();
    io.run_for(1s);
    ASSERT_EQ(waited.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(waited.get(), c.want);
  }
}

}  // namespace
}  // namespace korvaned::files::send::send_test
