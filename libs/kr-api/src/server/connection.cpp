#include "server/connection.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <string>

#include "kr_api/envelope.hpp"
#include "kr_api/server_answers.hpp"
#include "kr_rt/oneshot.hpp"

namespace kr_api::server {
namespace {

using asio::experimental::as_tuple;
using Clock = std::chrono::steady_clock;
using Socket = asio::local::stream_protocol::socket;

struct GiveBack {
  std::shared_ptr<Slots> slots;
  ~GiveBack() {
    slots->active.fetch_sub(1);
    slots->freed.notify();
  }
};

// Keeps the connection on the quiet list until it spoke or ends.
struct QuietWhileSilent {
  std::shared_ptr<Slots> slots;
  std::shared_ptr<Quiet> quiet;
  void spoke() {
    if (!quiet) return;
    quiet->socket = nullptr;
    slots->leave_quiet(quiet);
    quiet.reset();
  }
  ~QuietWhileSilent() { spoke(); }
};

struct LineRead {
  ReadEnd end;
  std::string line;
};

// Reads up to and including the first line feed, stopping at the end of input, at kReadCap
// bytes or at the deadline.
asio::awaitable<LineRead> read_line(Socket& socket, Clock::time_point deadline,
                                    QuietWhileSilent& quiet) {
  using namespace asio::experimental::awaitable_operators;
  LineRead r{ReadEnd::closed, {}};
  std::array<char, kReadChunk> chunk;
  asio::steady_timer timer(socket.get_executor(), deadline);
  for (;;) {
    const std::size_t want = std::min(chunk.size(), kReadCap - r.line.size());
    auto got = co_await (
        socket.async_read_some(asio::buffer(chunk.data(), want), as_tuple(asio::use_awaitable)) ||
        timer.async_wait(as_tuple(asio::use_awaitable)));
    if (got.index() == 1) {
      r.end = ReadEnd::deadline;
      co_return r;
    }
    const std::error_code ec = std::get<0>(std::get<0>(got));
    const std::size_t n = std::get<1>(std::get<0>(got));
    const std::string_view fresh(chunk.data(), n);
    if (n > 0) quiet.spoke();
    if (auto lf = fresh.find('\n'); lf != fresh.npos) {
      r.line.append(fresh.substr(0, lf + 1));
      r.end = ReadEnd::line_feed;
      co_return r;
    }
    r.line.append(fresh);
    if (ec) {
      r.end = ec == asio::error::eof ? ReadEnd::closed : ReadEnd::failed;
      co_return r;
    }
    if (r.line.size() >= kReadCap) {
      r.end = ReadEnd::cap;
      co_return r;
    }
  }
}

// Hands the request to the engine and waits for its answer until the reply deadline.
asio::awaitable<Response> ask_engine(Request request, RequestSender& queue,
                                     const Options& options) {
  const std::uint64_t seconds = reply_seconds(request);
  const auto deadline = Clock::now() + options.second * seconds;
  // (no structured bindings in coroutines: g++ 12 does not keep them in the frame)
  auto channel = kr_rt::make_oneshot<Response>();
  kr_rt::OnceSender<Response> reply = std::move(channel.first);
  kr_rt::OnceReceiver<Response> answer = std::move(channel.second);
  // (a named item: g++ 12 may destroy a temporary in a co_await expression twice)
  RequestItem item{std::move(request), deadline, std::move(reply)};
  auto sent = co_await queue.async_send_until(std::move(item), deadline);
  if (!sent) {
    co_return sent.error().kind == kr_rt::SendFailure::closed ? stopping() : busy_reply(seconds);
  }
  auto got = co_await answer.async_recv_until(deadline);
  if (got) co_return std::move(got).value();
  if (got.error() == kr_rt::RecvError::timed_out) co_return busy_reply(seconds);
  // The engine let go of the request without answering: because it ended, or on purpose.
  co_return queue.is_closed() ? stopping() : dropped();
}

}  // namespace

void Slots::add_quiet(std::shared_ptr<Quiet> q) {
  std::lock_guard lock(mutex);
  quiet.push_back(std::move(q));
}

void Slots::leave_quiet(const std::shared_ptr<Quiet>& q) {
  std::lock_guard lock(mutex);
  quiet.remove(q);
}

bool Slots::make_room(const std::shared_ptr<Slots>& self) {
  std::shared_ptr<Quiet> oldest;
  {
    std::lock_guard lock(self->mutex);
    if (self->quiet.empty()) return false;
    oldest = std::move(self->quiet.front());
    self->quiet.pop_front();
  }
  asio::post(oldest->strand, [self, oldest] {
    if (oldest->socket) {
      // Its read ends at once, and the connection gives its slot back.
      std::error_code ignored;
      oldest->socket->close(ignored);
    } else {
      // It spoke meanwhile: the accept loop looks again.
      self->freed.notify();
    }
  });
  return true;
}

asio::awaitable<void> serve_connection(Socket socket, RequestSender queue, Log log, Options options,
                                       std::shared_ptr<Slots> slots, std::shared_ptr<Quiet> quiet) {
  GiveBack give_back{slots};
  const auto read_deadline = Clock::now() + options.second * kReadSeconds;
  quiet->socket = &socket;
  QuietWhileSilent silent{std::move(slots), std::move(quiet)};
  auto read = co_await read_line(socket, read_deadline, silent);
  silent.spoke();

  auto judged = judge_read(read.end, read.line);
  if (std::holds_alternative<Silence>(judged)) co_return;
  // (no co_await inside a conditional expression: g++ 12 destroys its temporaries early)
  Response response;
  if (auto* ready = std::get_if<Response>(&judged)) {
    response = std::move(*ready);
  } else {
    response = co_await ask_engine(std::move(std::get<Request>(judged)), queue, options);
  }

  if (const std::size_t left_out = fit_transfers(response, kMaxAnswerBytes)) {
    log("the answer left out the " + std::to_string(left_out) +
        " oldest file transfers to stay within the 65536 bytes that korvane reads");
  }
  // Asio sends on sockets with MSG_NOSIGNAL: a client that has gone makes the write fail
  // instead of raising SIGPIPE. Any failure ends the connection silently.
  const std::string line = answer_line(response);
  co_await asio::async_write(socket, asio::buffer(line), as_tuple(asio::use_awaitable));
  std::error_code ignored;
  socket.shutdown(Socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace kr_api::server
