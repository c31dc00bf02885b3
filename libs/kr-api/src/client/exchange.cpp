#include "kr_api/client/exchange.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "kr_api/client/read_answer.hpp"
#include "kr_api/endpoint.hpp"
#include "kr_store/dirs.hpp"
#include "kr_sys/local_socket.hpp"
#include "kr_sys/peer_credentials.hpp"
#include "kr_sys/process.hpp"

namespace kr_api::client {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = kr_core::Result<std::string, ClientError>;

// One exchange's progress, shared between the driving call and its coroutine.
struct Talk {
  const std::filesystem::path& path;
  const std::string& line;
  Clock::time_point connect_by;
  bool connecting = true;
  int fd = -1;
  std::optional<Bytes> result;
};

void fail(Talk& t, ClientError error) {
  t.result = Bytes{kr_core::Err{std::move(error)}};
}

bool only_white_space(const std::string& bytes) {
  for (char c : bytes) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  }
  return true;
}

bool is_closed(const std::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted || ec == asio::error::broken_pipe;
}

// Connects to the listener: t.fd, or t.result says why not. A connect to a local socket never
// waits, so a full backlog is tried again every kBusyWait until the connect phase ends.
asio::awaitable<void> connect(Talk& t) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  for (;;) {
    auto connected = kr_sys::connect_local_stream(t.path);
    if (connected) {
      t.fd = *connected;
      co_return;
    }
    const std::error_code failed = connected.error();
    if (failed == std::errc::no_such_file_or_directory || failed == std::errc::connection_refused) {
      // A file left by a korvaned that died counts as none.
      fail(t, ClientError{ClientError::NotRunning{log_path()}});
      co_return;
    }
    if (failed == std::errc::permission_denied || failed == std::errc::operation_not_permitted) {
      fail(t, ClientError{ClientError::Denied{}});
      co_return;
    }
    if (failed != std::errc::resource_unavailable_try_again) {
      fail(t, ClientError::io("cannot reach korvaned at " + t.path.string() + ": " +
                              failed.message()));
      co_return;
    }
    if (Clock::now() >= t.connect_by) {
      fail(t, ClientError::io("korvaned is busy with other requests: try again in a moment"));
      co_return;
    }
    timer.expires_after(kBusyWait);
    std::error_code waited;
    auto token = asio::redirect_error(asio::use_awaitable, waited);
    co_await timer.async_wait(token);
  }
}

// Whether korvaned runs as this user; nothing is sent to a program of another.
std::optional<ClientError> check_owner(const Talk& t) {
  auto uid = kr_sys::peer_uid(t.fd);
  if (!uid) {
    return ClientError::io("asking which program serves korvaned's socket: " +
                           std::error_code(uid.error(), std::system_category()).message());
  }
  if (std::to_string(*uid) != user_sid())
    return ClientError{ClientError::Stranger{t.path.string()}};
  return std::nullopt;
}

// The answer as read: up to and including the first line feed, at most kAnswerReadCap bytes,
// or up to the end of the stream.
Bytes judge(std::string bytes) {
  if (bytes.size() >= kAnswerReadCap && bytes.back() != '\n') {
    return kr_core::Err{ClientError::io(answer_too_long())};
  }
  if (only_white_space(bytes)) return kr_core::Err{closed_without_answer()};
  return bytes;
}

asio::awaitable<void> talk_steps(Talk& t) {
  co_await connect(t);
  if (t.result) co_return;
  auto executor = co_await asio::this_coro::executor;
  asio::local::stream_protocol::socket socket(executor);
  std::error_code ec;
  socket.assign(asio::local::stream_protocol(), t.fd, ec);
  if (ec) {
    kr_sys::close_descriptor(t.fd);
    fail(t, ClientError::io("cannot reach korvaned at " + t.path.string() + ": " + ec.message()));
    co_return;
  }
  if (auto stranger = check_owner(t)) {
    fail(t, std::move(*stranger));
    co_return;
  }
  t.connecting = false;

  // Asio sends with MSG_NOSIGNAL: a peer that closed gives an error here, never SIGPIPE.
  auto line = asio::buffer(t.line);
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_write(socket, line, token);
  if (ec) {
    const bool closed = is_closed(ec);
    fail(t, closed ? closed_without_answer()
                   : ClientError::io("talking to " + t.path.string() + ": " + ec.message()));
    co_return;
  }

  std::string bytes;
  std::array<char, kReadChunk> chunk{};
  for (;;) {
    auto into = asio::buffer(chunk);
    const std::size_t n = co_await socket.async_read_some(into, token);
    const std::size_t room = kAnswerReadCap - bytes.size();
    const std::string_view got(chunk.data(), std::min(n, room));
    const std::size_t feed = got.find('\n');
    if (feed != std::string_view::npos) {
      bytes.append(got.substr(0, feed + 1));
      break;
    }
    bytes.append(got);
    if (bytes.size() >= kAnswerReadCap) break;
    if (ec == asio::error::eof) break;  // the end of the stream: what came is the answer
    if (ec) {
      const bool closed = is_closed(ec);
      fail(t, closed ? closed_without_answer()
                     : ClientError::io("talking to " + t.path.string() + ": " + ec.message()));
      co_return;
    }
  }
  t.result = judge(std::move(bytes));
}

}  // namespace

std::chrono::seconds reply_deadline(const Request& request) {
  using R = Request;
  return std::visit(
      [](const auto& r) -> std::chrono::seconds {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, R::PairJoin> || std::is_same_v<T, R::Bluetooth> ||
                      std::is_same_v<T, R::BluetoothConnect> ||
                      std::is_same_v<T, R::BluetoothDisconnect>) {
          return std::chrono::seconds(62);
        } else if constexpr (std::is_same_v<T, R::Move> || std::is_same_v<T, R::Home>) {
          return std::chrono::seconds(39);
        } else if constexpr (std::is_same_v<T, R::FilesSend>) {
          return std::chrono::seconds(32);
        } else {
          return std::chrono::seconds(7);
        }
      },
      request.value);
}

kr_core::Result<std::filesystem::path, ClientError> endpoint() {
  auto dirs = kr_store::Dirs::resolve();
  if (!dirs) return kr_core::Err{ClientError::io(dirs.error().message())};
  return endpoint_path(dirs->run, user_sid());
}

kr_core::Result<Response, ClientError> request(Request request) {
  auto path = endpoint();
  if (!path) return kr_core::Err{path.error()};
  return exchange(*path, request, reply_deadline(request));
}

kr_core::Result<Response, ClientError> exchange(const std::filesystem::path& path,
                                                const Request& request,
                                                std::chrono::milliseconds deadline) {
  const std::string line = request_line(request);
  if (line.size() - 1 > kMaxRequestJsonBytes) {
    return kr_core::Err{ClientError::io("the request is longer than " +
                                        std::to_string((kMaxRequestJsonBytes + 1) / 1024) +
                                        " KiB, more than korvaned reads: shorten what you typed")};
  }
  auto bytes = talk(path, line, deadline);
  if (!bytes) return kr_core::Err{bytes.error()};
  return read_answer(*bytes);
}

kr_core::Result<std::string, ClientError> talk(const std::filesystem::path& path,
                                               const std::string& line,
                                               std::chrono::milliseconds deadline) {
  const auto start = Clock::now();
  const auto connect_cap = std::min<std::chrono::milliseconds>(deadline, kConnectCap);
  Talk t{path, line, start + connect_cap, true, -1, std::nullopt};
  std::optional<asio::io_context> made;
  try {
    made.emplace(1);
  } catch (const std::system_error& e) {
    return kr_core::Err{ClientError::io("cannot start talking to korvaned: " + e.code().message())};
  }
  asio::io_context& context = *made;
  asio::co_spawn(context, talk_steps(t), asio::detached);
  context.run_until(t.connect_by);
  if (!t.result && t.connecting) {
    return kr_core::Err{ClientError::io(
        "korvaned did not take the connection within " + duration_text(connect_cap) +
        ": it is busy or stuck. Try again in a moment; if it stays like this, run `korvane "
        "autostart on` to restart it")};
  }
  if (!t.result) context.run_until(start + deadline);
  if (!t.result) {
    return kr_core::Err{ClientError::io("korvaned did not answer within " +
                                        duration_text(deadline) + ", so it may be stuck. " +
                                        log_hint() + " To restart it, run `korvane autostart on`")};
  }
  return std::move(*t.result);
}

bool is_elevated() {
  return kr_sys::this_process().effective_user_id() == 0;
}

std::string log_path() {
  auto dirs = kr_store::Dirs::resolve();
  if (!dirs) return {};
  return kr_store::Dirs::log_file(dirs->logs).string();
}

std::string log_hint() {
  const std::string log = log_path();
  if (log.empty()) return "Its log says why.";
  return "Its log says why: " + log + ".";
}

std::string answer_too_long() {
  return "korvaned's answer was longer than " + std::to_string(kMaxAnswerBytes / 1024) +
         " KiB, more than this korvane reads. Is korvane from the same build as korvaned?";
}

ClientError closed_without_answer() {
  if (std::getenv("SUDO_UID") != nullptr) return ClientError{ClientError::Denied{}};
  return ClientError::io(
      "korvaned closed the connection without answering, so it may have "
      "stopped. " +
      log_hint());
}

std::string duration_text(std::chrono::milliseconds length) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length);
  if (seconds.count() != 0) return std::to_string(seconds.count()) + " s";
  return std::to_string(length.count()) + " ms";
}

}  // namespace kr_api::client
