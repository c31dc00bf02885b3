#pragma once
// What the engine keeps of pairing: the open window, the computer that waits for its check
// code, how the last pairing ended and the last pairing failure.

#include <asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kr_api/status.hpp"
#include "kr_core/id.hpp"
#include "kr_core/platform.hpp"
#include "kr_store/socket_addr.hpp"

namespace korvaned::engine::pairing {

// A computer that proved the code waits this long for its check code to be confirmed.
inline constexpr std::uint64_t kCheckWaitMs = 300'000;
// A pairing failure this recent names why the window closed.
inline constexpr std::uint64_t kFailureNamesCloseMs = 1'000;

struct OpenWindow {
  std::string code;  // "123 456"
  std::uint64_t closes_at = 0;
};

struct PendingCheck {
  kr_core::id::SeatId id;
  std::string name;
  kr_core::Platform platform = kr_core::Platform::Other;
  asio::ip::udp::endpoint addr;
  std::uint32_t check = 0;
  std::uint64_t deadline = 0;
};

struct PairFailure {
  std::string text;
  std::uint64_t at = 0;
};

struct PairingState {
  std::optional<OpenWindow> window;
  std::optional<PendingCheck> pending;
  std::optional<kr_api::PairingEnd> last;
  std::optional<PairFailure> failure;
};

// A check code as both screens show it: eight digits, a space after the fourth.
std::string check_text(std::uint32_t check);

// A typed pairing code: spaces and "-" dropped, exactly six ASCII digits; else none.
std::optional<std::uint32_t> read_pair_code(std::string_view text);

// A socket address as the roster stores it.
kr_store::SocketAddr socket_addr_of(const asio::ip::udp::endpoint& endpoint);

}  // namespace korvaned::engine::pairing
