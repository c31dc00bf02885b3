#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kr_core/bindings.hpp"
#include "kr_core/gate/target.hpp"
#include "kr_core/keys.hpp"
#include "kr_input/hook_event.hpp"
#include "kr_input/lease.hpp"
#include "kr_input/pointer_share.hpp"

namespace kr_input {

// A key typed this soon after input came home by itself (or after the previous such key) is
// swallowed: a burst of typing begun on the other computer does not land here.
inline constexpr std::uint64_t kEarlyKeyMs = 400;

// The decision for every captured key, button, wheel turn and motion: pass, swallow or forward,
// with the bookkeeping that sends every release where its press went, the chords found in the
// captured key stream, and the early-key rule. Events and times in, decisions and capture-queue
// offers out; it never waits.
class Router {
 public:
  Router(Lease& lease, PointerSums& sums) : lease_(lease), sums_(sums) {}

  // The chords matched among captured keys.
  void set_keys(kr_core::chord::Bindings keys) { keys_ = std::move(keys); }

  Decision on_event(const HookEvent& event, std::uint64_t now_ms, std::uint64_t now_us);

  // Keys a keyboard held as it went away: each is let go, ordinary keys before modifiers, and
  // a forwarded one has its release forwarded. Gives the number of keys let go.
  std::size_t let_go(std::vector<kr_core::keys::Usage> keys, std::uint64_t now_ms);

  // Capture starts afresh or was lost: every captured key, modifier and chord is forgotten.
  void forget();

  // A key or button kept from this computer (forwarded or swallowed) is still down.
  bool keeps_keys() const;
  // Some captured key or button is down, wherever it went.
  bool any_down() const { return !captured_.empty(); }
  // While input is home by itself: a key now would still be swallowed as early.
  bool early_window_open(std::uint64_t now_ms) const;
  std::uint8_t modifier_bits() const { return modifier_bits_; }

 private:
  enum class Where : std::uint8_t { Local = 0, Forwarded = 1, Swallowed = 2 };
  struct Captured {
    kr_core::keys::Usage key;
    Where where;
    std::uint64_t generation;
  };
  struct Released {
    kr_core::keys::Usage key;
    std::uint64_t generation;
  };
  struct Pending {
    kr_core::gate::Target target;
    kr_core::keys::Usage key;
    std::uint64_t generation;
    RouteState state;
  };

  Decision pressed(kr_core::keys::Usage key, const LeaseView& v, std::uint64_t now_ms);
  Decision released(kr_core::keys::Usage key, const LeaseView& v, std::uint64_t now_ms);
  void clean_releases(const LeaseView& v);
  void forward_key(bool down, kr_core::keys::Usage key, std::uint64_t generation,
                   std::uint64_t now_ms);
  std::vector<Captured>::iterator find(kr_core::keys::Usage key);

  Lease& lease_;
  PointerSums& sums_;
  std::optional<kr_core::chord::Bindings> keys_;
  std::vector<Captured> captured_;
  std::vector<Released> swallowed_releases_;
  std::uint8_t modifier_bits_ = 0;
  std::optional<Pending> pending_;
  std::optional<std::uint64_t> last_key_press_;
  // While input is home by itself, the reference of the early-key window.
  std::optional<std::uint64_t> early_reference_;
};

}  // namespace kr_input
