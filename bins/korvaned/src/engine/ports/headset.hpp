#pragma once

// The headset that follows the keyboard: the record the engine keeps, what the engine tells the
// deciding steps (the follow context), what they ask of the engine (headset outputs), and the
// interface of those steps.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kr_core/bt_addr.hpp"
#include "kr_core/id.hpp"
#include "kr_core/msg/control_message.hpp"
#include "kr_core/result.hpp"

namespace korvaned::engine {

// A computer and the route epoch (or gate generation) the headset moves for.
struct HeadsetSeat {
  kr_core::id::SeatId seat;
  std::uint64_t epoch = 0;
  bool operator==(const HeadsetSeat&) const = default;
};

// What the engine tells the follow at every call, built fresh each time.
struct HeadsetContext {
  // The computer whose keyboard is on this one, with its route epoch.
  std::optional<HeadsetSeat> guest;
  // The computer that holds this computer's keyboard, with the gate's generation.
  std::optional<HeadsetSeat> holder;
  // Whether the holder takes the headset; none without a holder.
  std::optional<bool> holder_takes;
  std::uint64_t now = 0;
};

namespace headset_state {
struct Idle {
  bool operator==(const Idle&) const = default;
};
// Checking that the headset is connected here (a check is pending), then letting it go here so
// that the seat can connect it.
struct LettingGo {
  HeadsetSeat for_seat;
  bool operator==(const LettingGo&) const = default;
};
// The seat is connecting the headset; `connected` once it said it has.
struct SeatConnecting {
  HeadsetSeat for_seat;
  bool connected = false;
  bool operator==(const SeatConnecting&) const = default;
};
// The seat is asked to let the headset go.
struct WaitingForSeat {
  HeadsetSeat for_seat;
  bool operator==(const WaitingForSeat&) const = default;
};
// The headset is being connected here again.
struct ConnectingBack {
  HeadsetSeat for_seat;
  std::optional<std::string> last_try;
  // When the next connect is asked; 0: at once.
  std::uint64_t next_try = 0;
  bool operator==(const ConnectingBack&) const = default;
};
// The headset is being connected here for the seat's keyboard.
struct ConnectingForSeat {
  HeadsetSeat for_seat;
  std::optional<std::string> last_try;
  // When the next connect is asked; 0: at once.
  std::uint64_t next_try = 0;
  bool operator==(const ConnectingForSeat&) const = default;
};
// The headset is connected here for the seat's keyboard.
struct ConnectedForSeat {
  HeadsetSeat for_seat;
  bool operator==(const ConnectedForSeat&) const = default;
};
// The headset is being let go here, back to the seat.
struct LettingGoBack {
  HeadsetSeat for_seat;
  bool operator==(const LettingGoBack&) const = default;
};
}  // namespace headset_state

using HeadsetFollowState =
    std::variant<headset_state::Idle, headset_state::LettingGo, headset_state::SeatConnecting,
                 headset_state::WaitingForSeat, headset_state::ConnectingBack,
                 headset_state::ConnectingForSeat, headset_state::ConnectedForSeat,
                 headset_state::LettingGoBack>;

// The seat a state names; none when idle.
inline std::optional<HeadsetSeat> state_seat(const HeadsetFollowState& state) {
  return std::visit(
      [](const auto& s) -> std::optional<HeadsetSeat> {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, headset_state::Idle>) {
          return std::nullopt;
        } else {
          return s.for_seat;
        }
      },
      state);
}

// A headset message of another computer, kept until the follow has handled it.
struct HeadsetWord {
  kr_core::id::SeatId sender;
  kr_core::msg::ControlMessage message;
};

// The follow record the engine keeps.
struct HeadsetFollow {
  // Whether the headset follows the keyboard, and which headset.
  bool follows = false;
  std::optional<kr_core::BtAddr> address;
  HeadsetFollowState state = headset_state::Idle{};
  // The next instant the follow acts (0: none) and when the current state began, in engine
  // milliseconds.
  std::uint64_t deadline = 0;
  std::uint64_t since = 0;
  // The kind of the headset request the Bluetooth thread has not answered yet, and when it was
  // asked.
  std::optional<std::uint8_t> pending;
  std::uint64_t asked = 0;
  // The keyboard's holder as last recorded, with its generation.
  std::optional<HeadsetSeat> holder;
  // A headset message of another computer that waits for the follow.
  std::optional<HeadsetWord> waiting;
  // Moves to `state`, now, with its deadline.
  void enter(HeadsetFollowState next, std::uint64_t now, std::uint64_t until) {
    state = std::move(next);
    since = now;
    deadline = until;
  }
};

// The kinds of headset request.
namespace headset_ask {
inline constexpr std::uint8_t kCheck = 0;
inline constexpr std::uint8_t kConnect = 1;
inline constexpr std::uint8_t kLetGo = 2;
}  // namespace headset_ask

// The replies a HeadsetState carries.
namespace headset_reply {
inline constexpr std::uint8_t kConnected = 1;
inline constexpr std::uint8_t kNotTaken = 2;
inline constexpr std::uint8_t kLetGo = 3;
}  // namespace headset_reply

// A check's answer: one of these two texts.
inline constexpr std::string_view kHeadsetConnectedHere = "connected here";
inline constexpr std::string_view kHeadsetNotConnectedHere = "not connected here";

namespace headset_out {
// A request to the Bluetooth thread about the headset, of the follow's own kind.
struct Ask {
  std::uint8_t kind = 0;
  bool operator==(const Ask&) const = default;
};
// A HeadsetTake or HeadsetState for a computer.
struct Send {
  kr_core::id::SeatId seat;
  kr_core::msg::ControlMessage message;
  bool operator==(const Send&) const = default;
};
// A sentence of the follow's table, by its kind (0 to 12).
struct Say {
  std::uint8_t kind = 0;
  kr_core::id::SeatId seat;
  std::string text;
  bool operator==(const Say&) const = default;
};
}  // namespace headset_out

using HeadsetOutput = std::variant<headset_out::Ask, headset_out::Send, headset_out::Say>;
using HeadsetOutputs = std::vector<HeadsetOutput>;

// The steps that decide where the headset goes. They change only the record they are given.
class HeadsetFollowSteps {
 public:
  virtual ~HeadsetFollowSteps() = default;
  // The Bluetooth thread answered a request of kind `kind` with `result`.
  virtual HeadsetOutputs on_event(HeadsetFollow& follow, std::uint8_t kind,
                                  const kr_core::Result<std::string, std::string>& result,
                                  const HeadsetContext& context) = 0;
  // Handles the headset message of another computer that waits in the record, if any.
  virtual HeadsetOutputs on_peer_message(HeadsetFollow& follow, const HeadsetContext& context) = 0;
  // The periodic step: the keyboard's holder may have changed, or a deadline passed.
  virtual HeadsetOutputs step(HeadsetFollow& follow, const HeadsetContext& context) = 0;
  // The headset's way back: to the keyboard's new holder when it takes the headset, else
  // connecting it here again.
  virtual HeadsetOutputs reset(HeadsetFollow& follow, const HeadsetContext& context) = 0;
  // What the follow does now, for people, computers shown by `seat_name`; none without a
  // headset.
  virtual std::optional<std::string> describe(
      const HeadsetFollow& follow,
      const std::function<std::string(const kr_core::id::SeatId&)>& seat_name) const = 0;
};

// Connecting the headset here again is tried for this long.
inline constexpr std::uint64_t kHeadsetIdleMs = 30000;
// A failed connect is tried again this much later.
inline constexpr std::uint64_t kHeadsetRetryMs = 2000;
// The keyboard's former holder is given this long to let the headset go.
inline constexpr std::uint64_t kHeadsetReleaseMs = 5000;
// A headset request the Bluetooth thread has not answered in this long counts as failed: more
// than a connect's bus call and its wait for the sound to come.
inline constexpr std::uint64_t kHeadsetReplyMs = 60000;
// A take of the headset for another computer's keyboard is given this long.
inline constexpr std::uint64_t kHeadsetTakeMs = 15000;
// Another computer connecting the headset is waited for this long before it said it has.
inline constexpr std::uint64_t kHeadsetSeatConnectMs = 45000;
// The Bluetooth thread is asked to look again this often.
inline constexpr std::uint64_t kBluetoothTickMs = 60000;
// The most detail a HeadsetState carries.
inline constexpr std::size_t kHeadsetDetailLimit = 200;

}  // namespace korvaned::engine
