#pragma once
// Watches one registered connection for silence: once silent for half the idle timeout it says
// so in the log, and again when the other computer is heard. It never closes the connection.

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

#include "kr_link/quic/connection.hpp"
#include "net/session/session.hpp"

namespace kr_link::net::health {

inline constexpr std::string_view kTarget = "kr_link::quic::health";
inline constexpr std::chrono::seconds kTick{1};
inline constexpr std::chrono::seconds kHeardAgain{2};

// The state of the watch between ticks.
struct Watch {
  std::chrono::steady_clock::duration threshold;
  bool silent = false;
  enum class Change { None, WentSilent, HeardAgain };
  // One tick's decision from the silence measured at it.
  Change tick(std::chrono::steady_clock::duration silence);
};

asio::awaitable<void> run(std::string name, std::shared_ptr<LinkContext> shared, Connection conn,
                          std::shared_ptr<session::LastHeard> heard);

}  // namespace kr_link::net::health
