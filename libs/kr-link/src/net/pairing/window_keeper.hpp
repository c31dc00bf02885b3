#pragma once

#include "kr_core/id.hpp"
#include "kr_core/result.hpp"
#include "kr_link/pair/pair_code.hpp"
#include "kr_link/pair/pair_window.hpp"
#include "kr_link/pairing_window.hpp"
#include "kr_link/quic/task_scope.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include "kr_link/net/transport_names.hpp"

// Opening, closing and expiring the pairing window, on behalf of the link.
namespace kr_link::net::pairing {

// What the link offers for its pairing window. None of these may wait.
class WindowKeeper {
 public:
  virtual ~WindowKeeper() = default;
  virtual pair::PairWindow& pair_window() = 0;
  virtual bool shutting_down() const = 0;
  virtual const kr_core::id::SeatName& seat_name() const = 0;
  // Re-announces this computer over mDNS, with the pairing properties exactly while the window
  // is open (nothing when mDNS is off).
  virtual void announce() = 0;
  // Hands the engine a PairWindowClosed event (dropped when the engine is gone).
  virtual void emit_window_closed() = 0;
  // An INFO line of the target kr_link::quic.
  virtual void log_info(std::string_view text) = 0;
};

using PairingWindow = kr_link::PairingWindow;

// Opening refused: the link is shutting down.
struct LinkShuttingDown {
  bool operator==(const LinkShuttingDown&) const = default;
  static constexpr std::string_view kText = "the link is shutting down";
};

inline constexpr std::chrono::seconds kWindowOpenFor{600};

// Draws a code, opens the window (replacing an open one), announces it, starts its timer in
// `tasks` and logs the opening. The timer holds only a weak reference to `keeper`; closing the
// scope ends it.
kr_core::Result<PairingWindow, LinkShuttingDown> open_pairing_window(
    const std::shared_ptr<WindowKeeper>& keeper, TaskScope& tasks,
    std::chrono::milliseconds open_for = kWindowOpenFor);

// Closes whatever window is open; logs only when one was.
void close_pairing_window(WindowKeeper& keeper);

// Closes the open window (with `only_this`, only the opening `token`), re-announces and reports
// it; false when nothing was closed.
bool close_window(WindowKeeper& keeper, bool only_this, std::uint64_t token);

// Closes the opening `token` once `after` has passed, unless a newer opening replaced it, the
// link is gone or the wait was cancelled.
asio::awaitable<void> window_timer(std::weak_ptr<WindowKeeper> keeper, std::uint64_t token,
                                   std::chrono::milliseconds after);

}  // namespace kr_link::net::pairing
