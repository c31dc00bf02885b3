// korvane's exchange with a stand-in korvaned on a real Unix socket: connect rules, the owner
// check, deadlines, the request size limit and how the answer bytes are judged.
#include "kr_api/client/exchange.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "fake_korvaned.hpp"
#include "kr_api/endpoint.hpp"
#include "kr_sys/local_socket.hpp"

using namespace kr_api;
using namespace kr_api_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Sets (or, with nullptr, removes) an environment variable for one test.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs `body` in a child process as the test user and returns what it wrote.
template <class F>
std::string as_test_user(const TestUser& user, F body) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string said = "cannot become the test user";
    if (::setgid(user.gid) == 0 && ::setuid(user.uid) == 0) said = body();
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return said;
}

}  // namespace

TEST(ClientExchange, DeadlinesFollowTheRequestsKind) {
  using R = Request;
  const std::pair<Request, std::chrono::seconds> table[] = {
      {R::PairJoin{"1", std::nullopt}, 62s},
      {R::Bluetooth{}, 62s},
      {R::BluetoothConnect{"a"}, 62s},
      {R::BluetoothDisconnect{"a"}, 62s},
      {R::Move{"lap", std::nullopt}, 39s},
      {R::Home{}, 39s},
      {R::FilesSend{"lap", {}}, 32s},
      {R::Status{}, 7s},
      {R::PairOpen{}, 7s},
      {R::Layout{std::nullopt}, 7s},
      {R::Layout{LayoutSet{}}, 7s},
      {R::Stop{}, 7s},
      {R::Lock{std::nullopt}, 7s},
  };
  for (const auto& [request, seconds] : table) {
    EXPECT_EQ(client::reply_deadline(request), seconds) << request.op();
  }
  EXPECT_EQ(client::duration_text(2s), "2 s");
  EXPECT_EQ(client::duration_text(250ms), "250 ms");
}

TEST(ClientExchange, NoSocketAndAStaleSocketFileAreNotRunningAtOnce) {
  RunFolder run;
  // The sentence names the log korvaned writes under KORVANE_HOME, not the usual place.
  const EnvVar korvane_home("KORVANE_HOME", run.dir().c_str());
  const ClientError not_running{
      ClientError::NotRunning{(run.dir() / "logs" / "korvaned.log").string()}};
  const auto start = Clock::now();
  auto none = client::exchange(run.socket(), Request::Status{}, 7s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), not_running);

  // A socket file that nobody listens on any more: what a korvaned that died leaves.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, run.socket().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  auto stale = client::exchange(run.socket(), Request::Status{}, 7s);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), not_running);
  // No waiting: far below any deadline even on a loaded machine.
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(stale.error().message(),
            "korvaned is not running on this computer: start it with `korvane autostart on`; if "
            "it stops again, its log says why (" +
                (run.dir() / "logs" / "korvaned.log").string() +
                "), or, if it stopped before it could write there, korvaned run in a terminal "
                "prints why there");
}

TEST(ClientExchange, AFullBacklogIsBusyWithinTheTwoSecondConnectCap) {
  RunFolder run;
  FakeKorvaned fake("backlog", run.socket());
  ASSERT_TRUE(fake.ready());
  // Fills the backlog of the listener that never accepts.
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    auto fd = kr_sys::connect_local_stream(run.socket());
    if (!fd) break;
    held.push_back(*fd);
  }
  const auto start = Clock::now();
  auto r = client::exchange(run.socket(), Request::Status{}, 3s);
  const auto took = Clock::now() - start;
  for (int fd : held) ::close(fd);
  ASSERT_FALSE(r);
  const std::string text = r.error().message();
  const bool busy = contains(text, "korvaned is busy with other requests: try again in a moment");
  const bool not_taken = contains(text, "korvaned did not take the connection within 2 s");
  EXPECT_TRUE(busy || not_taken) << text;
  EXPECT_GE(took, 2s);
}

TEST(ClientExchange, AListenerThatNeverAnswersRunsOutTheReplyDeadline) {
  RunFolder run;
  FakeKorvaned fake("silent", run.socket());
  ASSERT_TRUE(fake.ready());
  const auto start = Clock::now();
  auto r =
      client::exchange(run.socket(), Request::Status{}, client::reply_deadline(Request::Status{}));
  const auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  const std::string text = r.error().message();
  EXPECT_TRUE(contains(text,
                       "talking to korvaned failed: korvaned did not answer within 7 s, so "
                       "it may be stuck. Its log says why"))
      << text;
  EXPECT_TRUE(contains(text, "korvaned.log")) << text;
  EXPECT_TRUE(contains(text, " To restart it, run `korvane autostart on`")) << text;
  EXPECT_GE(took, 7s);
  EXPECT_EQ(fake.got(), request_line(Request::Status{}));
}

TEST(ClientExchange, AClosedConnectionIsNoAnswerAndNeverRaisesSigpipe) {
  RunFolder run;
  FakeKorvaned fake("close", run.socket());
  ASSERT_TRUE(fake.ready());
  // A long line makes the write meet the closed socket, which would raise SIGPIPE unasked.
  const Request big = Request::PeerForget{std::string(60000, 'a')};
  for (int round = 0; round < 30; ++round) {
    auto r = client::exchange(run.socket(), big, 7s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(contains(r.error().message(),
                         "korvaned closed the connection without answering, so it may have "
                         "stopped. Its log says why"))
        << r.error().message();
  }
  ::setenv("SUDO_UID", "", 1);
  auto sudo = client::exchange(run.socket(), Request::Status{}, 7s);
  ::unsetenv("SUDO_UID");
  ASSERT_FALSE(sudo);
  EXPECT_EQ(sudo.error(), ClientError{ClientError::Denied{}});
}

TEST(ClientExchange, AListenerOfAnotherUserIsAStrangerAndGetsNoByte) {
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing";
  RunFolder run;
  ::chown(run.dir().c_str(), user->uid, user->gid);
  FakeKorvaned fake("silent", run.socket(), {}, user);
  ASSERT_TRUE(fake.ready());
  auto r = client::exchange(run.socket(), Request::Status{}, 7s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ClientError{ClientError::Stranger{run.socket().string()}});
  // The script notes what came once the connection ends; give it time to do so.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fake.got(), "");
}

TEST(ClientExchange, AnUnsearchableRunFolderIsDenied) {
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing";
  RunFolder run;
  FakeKorvaned fake("silent", run.socket());
  ASSERT_TRUE(fake.ready());
  std::filesystem::permissions(run.dir(), std::filesystem::perms::owner_all);
  const std::string said = as_test_user(*user, [&] {
    auto r = client::exchange(run.socket(), Request::Status{}, 7s);
    return r ? std::string("an answer") : r.error().message();
  });
  EXPECT_EQ(said, ClientError{ClientError::Denied{}}.message());
}

TEST(ClientExchange, TheLongestRequestLineIsSentAndOneByteMoreIsRefusedUnsent) {
  RunFolder run;
  const fs::path answer = run.dir() / "answer";
  std::ofstream(answer)
      << "{\"api\":8,\"build\":\"0.9.0\",\"body\":{\"kind\":\"done\",\"message\":\"ok\"}}\n";
  FakeKorvaned fake("answer", run.socket(), answer.string());
  ASSERT_TRUE(fake.ready());
  const std::size_t bare = request_line(Request::PeerForget{""}).size() - 1;
  const Request longest = Request::PeerForget{std::string(65535 - bare, 'n')};
  ASSERT_EQ(request_line(longest).size(), 65536u);
  auto sent = client::exchange(run.socket(), longest, 7s);
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(fake.got(), request_line(longest));

  const Request over = Request::PeerForget{std::string(65536 - bare, 'n')};
  auto refused = client::exchange(run.socket(), over, 7s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "talking to korvaned failed: the request is longer than 64 KiB, more than korvaned "
            "reads: shorten what you typed");
  EXPECT_EQ(fake.got(), request_line(longest));
}

TEST(ClientExchange, AnswerBytesAreJudgedBeforeTheyAreRead) {
  const std::string head =
      "{\"api\":8,\"build\":\"0.9.0\",\"body\":{\"kind\":\"done\",\"message\":\"";
  const std::string tail = "\"}}";
  auto sized = [&](std::size_t json_bytes) {
    return head + std::string(json_bytes - head.size() - tail.size(), 'm') + tail;
  };
  const std::string closed = "korvaned closed the connection without answering";
  const std::string too_long =
      "talking to korvaned failed: korvaned's answer was longer than 64 KiB, more than this "
      "korvane reads. Is korvane from the same build as korvaned?";
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;  // empty: an answer
  };
  const Case cases[] = {
      {"the longest answer", sized(65536) + "\n", ""},
      {"one byte too long", sized(65537) + "\n", too_long},
      {"no line feed at the end of the stream", sized(100), ""},
      {"nothing", "", closed},
      {"a blank line", "\r\n", closed},
      {"white space only", " \t\f\n", closed},
  };
  for (const Case& c : cases) {
    RunFolder run;
    const fs::path answer = run.dir() / "answer";
    std::ofstream(answer, std::ios::binary) << c.bytes;
    FakeKorvaned fake("answer", run.socket(), answer.string());
    ASSERT_TRUE(fake.ready());
    auto r = client::exchange(run.socket(), Request::Status{}, 7s);
    if (c.expected.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      const auto* done = std::get_if<Response::Done>(&r->value);
      ASSERT_NE(done, nullptr) << c.what;
      EXPECT_EQ(done->message.size() + head.size() + tail.size(),
                c.bytes.size() - (c.bytes.back() == '\n' ? 1 : 0))
          << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_TRUE(contains(r.error().message(), c.expected))
          << c.what << ": " << r.error().message();
    }
  }
}

TEST(ClientExchange, ElevationIsTheEffectiveRootUser) {
  EXPECT_EQ(client::is_elevated(), ::geteuid() == 0);
}

namespace {}  // namespace

TEST(ClientExchange, ARequestFindsKorvanedInTheProgramsRunFolder) {
  RunFolder home;
  const EnvVar korvane_home("KORVANE_HOME", home.dir().c_str());
  const fs::path socket = endpoint_path(home.dir() / "run", user_sid());
  auto found = client::endpoint();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, socket);
  EXPECT_EQ(client::log_hint(),
            "Its log says why: " + (home.dir() / "logs" / "korvaned.log").string() + ".");

  fs::create_directories(socket.parent_path());
  FakeKorvaned fake("kinds", socket);
  ASSERT_TRUE(fake.ready());
  auto answer = client::request(Request::Home{});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(std::get<Response::Done>(answer->value).message, "home again");
}

TEST(ClientExchange, WithoutTheProgramsFoldersNothingIsAsked) {
  const EnvVar korvane_home("KORVANE_HOME", nullptr);
  const EnvVar home("HOME", nullptr);
  const EnvVar config("XDG_CONFIG_HOME", nullptr);
  const EnvVar data("XDG_DATA_HOME", nullptr);
  auto answer = client::request(Request::Status{});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            "talking to korvaned failed: cannot find a home directory for korvane's files; set "
            "KORVANE_HOME to a writable directory");
  EXPECT_EQ(client::log_hint(), "Its log says why.");
}
