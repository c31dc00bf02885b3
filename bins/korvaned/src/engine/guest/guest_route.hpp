#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/guest/guest_event.hpp"
#include "kr_core/guest.hpp"
#include "kr_input/injector.hpp"

namespace korvaned::engine::guest {

enum class RouteState : std::uint8_t { Vacant, Preparing, Waiting, Active, Held };

// The flags the route's begin asked for (not the injector's answer, `BeginFlags`), and whether
// the route was flushed at its end.
struct RouteFlags {
  bool pointer_accelerated = false;
  bool keyboard = false;
  bool pointer = false;
  bool flushed = false;

  // The pointer's totals carry the other computer's acceleration; a flushed route reads so too.
  bool pointer_travels_accelerated() const { return pointer_accelerated || flushed; }
  bool operator==(const RouteFlags&) const = default;
};

// How long a prepared route may wait for the injector, and a ready one for the activation.
inline constexpr std::uint64_t kPrepareMs = 1000;
inline constexpr std::uint64_t kWaitActivateMs = 20000;
// An active route whose host is silent this long is held; a held one ends after the later of
// its hold plus 3,500 ms and the last word plus 5,000 ms.
inline constexpr std::uint64_t kSilentMs = 1500;
inline constexpr std::uint64_t kHeldAfterHoldMs = 3500;
inline constexpr std::uint64_t kHeldAfterSilenceMs = 5000;
// Without a repeat of its own, this computer lets go of an ordinary key unheard of this long.
inline constexpr std::uint64_t kKeyQuietMs = 600;
// The panic chord keeps a computer out this long.
inline constexpr std::uint64_t kPanicBlockMs = 60000;
// A monitor write asked for this soon after its route ended is still carried out.
inline constexpr std::uint64_t kLateWriteMs = 2000;

// One pointer state moves the pointer at most this far on each axis (one XTest motion's reach,
// beyond any screen) and turns the wheel at most as far as the injector takes in one event.
inline constexpr std::int32_t kMaxStepMotion = 32767;
inline constexpr std::int32_t kMaxStepWheel = kr_input::kWheelLimit;

// The change between two totals that wrap at 32 bits, held within +-limit.
std::int32_t step_between(std::int32_t total, std::int32_t last, std::int32_t limit);

// Monitor write outcomes answered to the host.
inline constexpr std::uint8_t kWriteDone = 1;
inline constexpr std::uint8_t kWriteRefused = 4;

struct EndedRoute {
  SeatId seat;
  std::uint64_t epoch = 0;
  std::uint64_t at = 0;
  bool monitor_allowed = false;
  bool monitor_written = false;
};

struct PanicBlock {
  SeatId seat;
  std::uint64_t until = 0;
};

// The one route by which another computer's keyboard and mouse can be on this one. Times are
// engine milliseconds.
struct GuestRoute {
  RouteState state = RouteState::Vacant;
  std::uint64_t epoch = 0;
  SeatId seat;
  std::uint64_t deadline = 0;
  bool keyboard_on = false;
  bool pointer_on = false;
  bool monitor_allowed = false;
  bool monitor_written = false;
  bool give_back = false;
  std::uint8_t home_input = 0;
  bool blocked = false;
  std::uint64_t last_heard = 0;
  // Keys injected down and not yet up, in press order; let go of in kr_core::guest's order.
  kr_core::guest::HeldKeys held;
  bool repeat_pending = false;
  kr_core::keys::Usage repeat_key;
  std::uint64_t repeat_next = 0;
  std::uint64_t repeat_delay = 500;
  std::optional<std::uint64_t> repeat_interval;
  std::uint32_t last_seq = 0;
  std::int32_t last_x = 0;
  std::int32_t last_y = 0;
  std::uint32_t last_pointer_seq = 0;
  std::int32_t last_wheel_x = 0;
  std::int32_t last_wheel_y = 0;
  std::uint8_t last_mode = 0;  // the pointer mode last applied: 0, 1 or 2
  std::uint64_t last_key_down = 0;
  std::optional<std::uint64_t> last_injected;
  std::uint64_t pointer_moves = 0;
  struct PendingWrite {
    SeatId seat;
    std::uint64_t epoch = 0;
  };
  std::optional<PendingWrite> pending_write;
  std::optional<EndedRoute> ended;
  std::vector<PanicBlock> blocks;
  RouteFlags begin_flags;
  double pointer_scale = 1.0;
  double carry_x = 0.0;
  double carry_y = 0.0;

  // When the guest must next look at the route; none when vacant.
  std::optional<std::uint64_t> next_deadline() const;
  // Lets go of every held key (pointer mode first, then keys in the release order) and disarms
  // the key repeat.
  void release_all(std::vector<GuestCommand>& out);
  // Ends the route (nothing when vacant): releases, remembers it as ended at `now`, flushes the
  // injector and tells why.
  void end(EndReason reason, std::uint64_t now, std::vector<GuestCommand>& out);
};

// Decides the commands for one event; the route changes as the event says.
std::vector<GuestCommand> decide(GuestRoute& route, const GuestEvent& event, std::uint64_t now);

// The injected items for a change of the host's pointer: a move when it moved, a scroll per
// wheel that turned (vertical first), then the pointer-mode items that end the previous mode
// (1 ends mode 1, 3 ends mode 2) and start the new one (0 starts mode 1, 2 starts mode 2).
std::vector<InputEvent> pointer_delta_events(std::int32_t dx, std::int32_t dy, std::int32_t wheel_x,
                                             std::int32_t wheel_y, std::uint8_t mode,
                                             std::uint8_t previous);

// The detail of a refusal for a computer the panic chord keeps out `left_ms` longer.
std::string panic_block_detail(std::uint64_t left_ms);

}  // namespace korvaned::engine::guest
