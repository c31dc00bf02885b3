// The local API server in this process, against a scripted stand-in for the engine that takes
// (or leaves) the requests on the queue. Real Unix sockets; deadlines counted in shortened
// seconds where a test waits for them to pass.
#include "kr_api/server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "kr_api/envelope.hpp"
#include "kr_api/server_answers.hpp"
#include "kr_api/utf8.hpp"

using namespace kr_api;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kStatus = "{\"api\":8,\"build\":\"0.9.0\",\"body\":{\"op\":\"status\"}}\n";

std::string line_of(const Response& r) {
  return answer_line(r);
}

int connect_to(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server writes until it closes (or `limit` passes).
std::string read_all(int fd, std::chrono::milliseconds limit = 120s) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// A client that sends `request`, then waits for the whole answer.
class Client {
 public:
  Client(const fs::path& path, const std::string& request) : fd_(connect_to(path)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::send(fd_, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  ~Client() { ::close(fd_); }
  std::string answer() { return read_all(fd_); }

 private:
  int fd_;
};

class ServerTest : public ::testing::Test {
 protected:
  void start(server::Options options = {}) {
    static std::mt19937_64 rng{std::random_device{}()};
    dir_ = fs::temp_directory_path() / ("kr-api-server-" + std::to_string(rng()));
    path_ = dir_ / "korvane-test";
    auto endpoint = Endpoint::create(path_);
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().message();
    auto [tx, rx] = kr_rt::make_queue<RequestItem>(kRequestQueueRoom);
    engine_.emplace(std::move(rx));
    server::spawn(
        io_.get_executor(), std::move(*endpoint), std::move(tx),
        [this](const std::string& text) {
          std::lock_guard lk(mu_);
          logs_.push_back(text);
        },
        options);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    io_.stop();
    for (auto& t : threads_) t.join();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The engine's next request, taken within a generous limit.
  RequestItem take() {
    auto r = engine_->recv_for(60s);
    EXPECT_TRUE(r.ok());
    return std::move(r).value();
  }
  bool wait_queued(std::size_t n) {
    for (auto until = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
      if (engine_->size() == n) return true;
    }
    return false;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  fs::path dir_, path_;
  std::optional<RequestReceiver> engine_;
  std::mutex mu_;
  std::vector<std::string> logs_;
};

}  // namespace

TEST(ServerAnswers, ReplySecondsPerOp) {
  const std::size_t n = kRequestCount;
  std::vector<std::uint64_t> want(n, 5);
  want[2] = 60;                         // pair-join
  want[9] = want[10] = 37;              // move, home
  want[16] = want[17] = want[18] = 60;  // the Bluetooth requests
  want[31] = 30;                        // files-send
  for (std::size_t i = 0; i < n; ++i) {
    Request r;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((I == i ? (void)(r = std::variant_alternative_t<I, Request::Variant>{}) : void()), ...);
    }
    (std::make_index_sequence<kRequestCount>{});
    EXPECT_EQ(server::reply_seconds(r), want[i]) << r.op();
  }
}

TEST(ServerAnswers, JudgingAReadLine) {
  using server::ReadEnd;
  auto answer = [](ReadEnd end, std::string_view line) -> std::string {
    auto j = server::judge_read(end, line);
    if (std::holds_alternative<server::Silence>(j)) return "silence";
    if (auto* r = std::get_if<Request>(&j)) return std::string(r->op());
    return std::get<Response::Failed>(std::get<Response>(j).value).message;
  };
  const std::string status = kStatus.substr(0, kStatus.size() - 1);
  EXPECT_EQ(answer(ReadEnd::deadline, status), "the request did not arrive in time");
  EXPECT_EQ(answer(ReadEnd::failed, status + "\n"), "silence");
  EXPECT_EQ(answer(ReadEnd::closed, ""), "silence");
  EXPECT_EQ(answer(ReadEnd::closed, status), "status");
  EXPECT_EQ(answer(ReadEnd::line_feed, status + " \t\r\xC2\xA0\xE3\x80\x80\n"), "status");
  EXPECT_EQ(answer(ReadEnd::line_feed, status + "\xff\n"), "the request is not UTF-8 text");
  EXPECT_EQ(answer(ReadEnd::cap, std::string(65537, ' ')),
            "the request is longer than 65536 bytes");
  EXPECT_EQ(answer(ReadEnd::line_feed, std::string(65535 - status.size(), ' ') + status + "\n"),
            "status");
  EXPECT_TRUE(kr_api::is_utf8("é✓𝄞"));
  for (std::string bad :
       {"\xc3", "\xe2\x9c", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80"}) {
    EXPECT_FALSE(kr_api::is_utf8(bad));
  }
}

TEST(ServerAnswers, TransfersFitTheLineNewestFirst) {
  Response::Files files;
  for (int i = 0; i < 400; ++i) {
    files.transfers.push_back(
        TransferView{std::to_string(i), "desk-2", true, false, std::string(200, 'n'), 0, 1, 1, 1, 1,
                     TransferState::done, false, false, std::nullopt, std::nullopt, 1});
  }
  Response r = files;
  const std::size_t dropped = server::fit_transfers(r, kMaxAnswerBytes);
  const auto& kept = std::get<Response::Files>(r.value).transfers;
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(kept.size() + dropped, 400u);
  EXPECT_EQ(kept.front().id, "0");  // the newest stay
  const std::string line = answer_line(r);
  EXPECT_LE(line.size() - 1, kMaxAnswerBytes);
  // one more would not have fitted
  auto more = r;
  std::get<Response::Files>(more.value).transfers.push_back(files.transfers[kept.size()]);
  EXPECT_GT(answer_line(more).size() - 1, kMaxAnswerBytes);
  Response small = Response::Files{{files.transfers[0]}};
  EXPECT_EQ(server::fit_transfers(small, kMaxAnswerBytes), 0u);
}

TEST_F(ServerTest, AnswerComesFromTheEngine) {
  start();
  Client c(path_, kStatus);
  auto item = take();
  EXPECT_EQ(item.request, Request(Request::Status{}));
  ASSERT_TRUE(item.reply.send(Response::Done{"fine"}).ok());
  EXPECT_EQ(c.answer(), line_of(Response::Done{"fine"}));
}

TEST_F(ServerTest, QueueClosedAnswersStopping) {
  start();
  engine_.reset();
  Client c(path_, kStatus);
  EXPECT_EQ(c.answer(), line_of(server::stopping()));
  EXPECT_EQ(c.answer(), "");
}

TEST_F(ServerTest, ReplyDroppedAnswersDroppedOrStopping) {
  start();
  {
    Client c(path_, kStatus);
    { auto item = take(); }  // the engine lets go of the reply without answering
    EXPECT_EQ(c.answer(), line_of(server::dropped()));
  }
  Client c(path_, kStatus);
  ASSERT_TRUE(wait_queued(1));
  engine_.reset();  // the engine ends with the request still queued
  EXPECT_EQ(c.answer(), line_of(server::stopping()));
}

TEST_F(ServerTest, The33rdRequestWaitsForRoom) {
  start();  // whole seconds: 60 s for pair-join, far beyond this test's waits
  auto join = [](int code) {
    return "{\"api\":8,\"body\":{\"op\":\"pair-join\",\"code\":\"" + std::to_string(code) +
           "\"}}\n";
  };
  std::vector<std::unique_ptr<Client>> first;
  for (int i = 0; i < 32; ++i) first.push_back(std::make_unique<Client>(path_, join(i)));
  ASSERT_TRUE(wait_queued(32));
  Client last(path_, join(33));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(engine_->size(), 32u);  // no room yet
  for (int i = 0; i < 32; ++i) {
    auto item = take();  // each take makes room for one
    EXPECT_NE(item.request, Request(Request::PairJoin{"33", std::nullopt}));
    ASSERT_TRUE(item.reply.send(Response::Done{"x"}).ok());
  }
  auto item = take();
  EXPECT_EQ(item.request, Request(Request::PairJoin{"33", std::nullopt}));
  ASSERT_TRUE(item.reply.send(Response::Done{"33"}).ok());
  EXPECT_EQ(last.answer(), line_of(Response::Done{"33"}));
  EXPECT_EQ(first[0]->answer(), line_of(Response::Done{"x"}));
}

TEST_F(ServerTest, NoRoomUntilTheDeadlineAnswersBusy) {
  server::Options fast;
  fast.second = 100ms;
  start(fast);
  std::vector<std::unique_ptr<Client>> first;
  for (int i = 0; i < 32; ++i) first.push_back(std::make_unique<Client>(path_, kStatus));
  ASSERT_TRUE(wait_queued(32));
  Client last(path_, kStatus);
  EXPECT_EQ(last.answer(), line_of(server::busy_reply(5)));
  EXPECT_EQ(engine_->size(), 32u);
}

TEST_F(ServerTest, ReplyDeadlinesPerOpAndLateAnswerDiscarded) {
  server::Options fast;
  fast.second = 50ms;
  start(fast);
  const struct {
    const char* body;
    std::uint64_t seconds;
  } cases[] = {
      {R"({"op":"move","to":"desk-2"})", 37},
      {R"({"op":"pair-join","code":"1"})", 60},
      {R"({"op":"files-send","to":"desk-2","paths":["/a"]})", 30},
      {R"({"op":"status"})", 5},
  };
  for (const auto& c : cases) {
    const auto start_at = std::chrono::steady_clock::now();
    Client client(path_, std::string("{\"api\":8,\"body\":") + c.body + "}\n");
    auto item = take();
    EXPECT_EQ(item.deadline - start_at <= fast.second * c.seconds + 60s, true);
    EXPECT_EQ(client.answer(), line_of(server::busy_reply(c.seconds))) << c.body;
    EXPECT_GE(std::chrono::steady_clock::now() - start_at, fast.second * c.seconds) << c.body;
    // the engine answers late: nobody waits for it any more
    auto late = item.reply.send(Response::Done{"late"});
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().kind, kr_rt::SendFailure::closed);
  }
}

TEST_F(ServerTest, ReadLimitsAndDeadline) {
  server::Options fast;
  fast.second = 100ms;
  start(fast);
  {
    Client part(path_, "{\"api\":8,");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(part.answer(), line_of(server::not_in_time()));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 400ms);
  }
  {
    Client big(path_, std::string(70000, 'x'));  // no line feed ever
    EXPECT_EQ(big.answer(), line_of(server::too_long()));
  }
  {
    const int fd = connect_to(path_);  // closes without writing
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_all(fd), "");
    ::close(fd);
  }
  {
    // a request without a line feed, then the client's end: read and answered
    const int fd = connect_to(path_);
    const std::string body = kStatus.substr(0, kStatus.size() - 1);
    ASSERT_EQ(::send(fd, body.data(), body.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(body.size()));
    ::shutdown(fd, SHUT_WR);
    auto item = take();
    ASSERT_TRUE(item.reply.send(Response::Done{"ok"}).ok());
    EXPECT_EQ(read_all(fd), line_of(Response::Done{"ok"}));
    ::close(fd);
  }
  std::lock_guard lk(mu_);
  EXPECT_TRUE(logs_.empty());
}

TEST_F(ServerTest, ClientGoneBeforeItsAnswer) {
  start();
  const int fd = connect_to(path_);
  ASSERT_EQ(::send(fd, kStatus.data(), kStatus.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(kStatus.size()));
  auto item = take();
  ::close(fd);  // gone before its answer: writing it must not raise SIGPIPE here
  ASSERT_TRUE(item.reply.send(Response::Done{std::string(200000, 'x')}).ok());
  std::this_thread::sleep_for(200ms);
  Client next(path_, kStatus);
  auto again = take();
  ASSERT_TRUE(again.reply.send(Response::Done{"still here"}).ok());
  EXPECT_EQ(next.answer(), line_of(Response::Done{"still here"}));
}

// Far more idle connections than slots: the oldest that have sent nothing are closed to make
// room, so a client that writes is answered, and one waiting for the engine keeps its slot.
// The read deadline is stretched far beyond the test, so only that closing can free a slot.
TEST_F(ServerTest, IdleConnectionsGiveWayOldestFirstToClientsThatWrite) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  // The idle clients, and the server's own end of each slot, within the limit.
  const std::size_t idle_count = std::min<std::size_t>(
      3000, static_cast<std::size_t>(files.rlim_cur) - server::kMaxConnections - 100);
  ASSERT_GT(idle_count, 2 * server::kMaxConnections);

  server::Options slow;
  slow.second = 30s;
  start(slow);
  Client waiting(path_, kStatus);
  ASSERT_TRUE(wait_queued(1));
  std::vector<int> idle;
  for (std::size_t i = 0; i < idle_count; ++i) {
    idle.push_back(connect_to(path_));
    ASSERT_GE(idle.back(), 0) << "connection " << i << ": " << std::strerror(errno);
  }
  Client late(path_, kStatus);
  ASSERT_TRUE(wait_queued(2));
  for (const char* text : {"first", "second"}) {
    auto item = take();
    ASSERT_TRUE(item.reply.send(Response::Done{text}).ok());
  }
  EXPECT_EQ(waiting.answer(), line_of(Response::Done{"first"}));
  EXPECT_EQ(late.answer(), line_of(Response::Done{"second"}));

  // The oldest idle connection was closed without a word; the newest still holds its slot.
  pollfd oldest{idle.front(), POLLIN, 0};
  ASSERT_EQ(::poll(&oldest, 1, 60'000), 1);
  char byte;
  EXPECT_EQ(::read(idle.front(), &byte, 1), 0);
  pollfd newest{idle.back(), POLLIN, 0};
  EXPECT_EQ(::poll(&newest, 1, 0), 0);
  for (int fd : idle) ::close(fd);
}
