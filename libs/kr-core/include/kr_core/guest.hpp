#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "kr_core/keys.hpp"

// The guest side of a route: this computer injects another seat's keys and must let go of
// them in an order that cannot trigger a shortcut on the way.
namespace kr_core::guest {

using keys::Usage;

// Ordinary keys are let go first, then mouse buttons, then keyboard modifiers.
enum class ReleaseClass : std::uint8_t { Ordinary = 0, MouseButton = 1, Modifier = 2 };

ReleaseClass release_class(Usage usage);

// One item of the guest's command list.
struct KeyUp {
  Usage usage;
  bool operator==(const KeyUp&) const = default;
};
// A pointer injection item (kind and value as the pointer injection numbers them).
struct PointerItem {
  std::uint8_t kind = 0;
  std::int32_t value = 0;
  bool operator==(const PointerItem&) const = default;
};
using GuestCommand = std::variant<KeyUp, PointerItem>;

// The usages the other seat pressed here and has not let go, in the order pressed, and a
// pointer state still waiting to be injected.
struct HeldKeys {
  std::vector<Usage> held;
  std::optional<std::uint8_t> pending_pointer;

  // Records a press; a usage already held stays where it is.
  void press(Usage usage);
  // Records a release; true when the usage was held.
  bool lift(Usage usage);
};

// Lets go of everything held: the pending pointer state first (as one pointer item of kind 3,
// value 1 when that state is 1, otherwise 3), then one key-up per held usage, ordinary keys
// first, then mouse buttons, then modifiers, each group in the order pressed. Nothing is held
// afterwards.
void release_all(HeldKeys& keys, std::vector<GuestCommand>& commands);

// Where the guest's route stands, as far as its deadline goes.
enum class GuestState : std::uint8_t {
  WaitingToStart = 1,
  WaitingToAnswer = 2,
  Injecting = 3,
  Closing = 4,  // any other state
};

struct GuestTimes {
  GuestState state = GuestState::Closing;
  // WaitingToStart and WaitingToAnswer: the state's deadline; other states: when it began.
  std::uint64_t state_time = 0;
  // The last input from the other seat.
  std::uint64_t last_input = 0;
  // A deadline kept beside the route while injecting.
  std::optional<std::uint64_t> pending_deadline;
  // A key release is already pending.
  bool release_pending = false;
};

// Silence while injecting after which every key is let go.
inline constexpr std::uint64_t kSilenceReleaseMs = 1500;
// Silence after which a held ordinary key (not a button or modifier) is looked at again.
inline constexpr std::uint64_t kHeldKeyCheckMs = 600;

// The earliest time at which the guest must act; none when it has no route.
std::optional<std::uint64_t> guest_deadline(const std::optional<GuestTimes>& route,
                                            std::span<const Usage> held);

// A chord key and whether the input thread keeps it from the local system.
struct ChordKey {
  Usage usage;
  bool keep = false;
};

// The input thread's lookup of keys it must keep from the local system: the chord keys, and
// the (usage, source) pairs it remembers.
class KeptKeys {
 public:
  explicit KeptKeys(std::vector<ChordKey> chord_keys) : chord_keys_(std::move(chord_keys)) {}

  void remember(Usage usage, std::uint32_t source);
  // Forgets every remembered pair equal to (usage, source).
  void forget(Usage usage, std::uint32_t source);

  // With `drop_source` first forgets every pair of that source (the rest keep their order).
  // A chord key answers its own flag; any other usage is kept while some pair remembers it.
  bool is_kept(Usage usage, std::uint32_t source, bool drop_source);

 private:
  struct Pair {
    Usage usage;
    std::uint32_t source;
  };
  std::vector<ChordKey> chord_keys_;
  std::vector<Pair> remembered_;
};

}  // namespace kr_core::guest
