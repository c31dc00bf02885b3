#include "kr_core/guest.hpp"

#include <algorithm>

#include "kr_core/gate/word.hpp"

namespace kr_core::guest {

namespace {

constexpr std::uint16_t kFirstModifier = 0xE0;
constexpr std::uint16_t kLastModifier = 0xE7;
// Up to this many held usages are sorted by insertion, which is stable and allocates nothing.
constexpr std::size_t kInsertionSortMax = 20;
constexpr std::uint8_t kPointerItemKind = 3;
// Times of the guest's states other than injecting.
constexpr std::uint64_t kClosingSilenceMs = 5000;
constexpr std::uint64_t kClosingStateMs = 3500;

using gate::add_ms;

}  // namespace

ReleaseClass release_class(Usage usage) {
  if (usage.page == keys::kPageButton) return ReleaseClass::MouseButton;
  if (usage.page == keys::kPageKeyboard && usage.id >= kFirstModifier &&
      usage.id <= kLastModifier) {
    return ReleaseClass::Modifier;
  }
  return ReleaseClass::Ordinary;
}

void HeldKeys::press(Usage usage) {
  if (std::find(held.begin(), held.end(), usage) == held.end()) held.push_back(usage);
}

bool HeldKeys::lift(Usage usage) {
  auto it = std::find(held.begin(), held.end(), usage);
  if (it == held.end()) return false;
  held.erase(it);
  return true;
}

void release_all(HeldKeys& keys, std::vector<GuestCommand>& commands) {
  if (keys.pending_pointer) {
    std::int32_t value = *keys.pending_pointer == 1 ? 1 : 3;
    keys.pending_pointer.reset();
    commands.push_back(PointerItem{kPointerItemKind, value});
  }
  std::vector<Usage> order = std::move(keys.held);
  keys.held.clear();
  auto before = [](Usage a, Usage b) { return release_class(a) < release_class(b); };
  if (order.size() <= kInsertionSortMax) {
    for (std::size_t i = 1; i < order.size(); ++i) {
      Usage u = order[i];
      std::size_t j = i;
      while (j > 0 && before(u, order[j - 1])) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = u;
    }
  } else {
    std::stable_sort(order.begin(), order.end(), before);
  }
  for (Usage u : order) commands.push_back(KeyUp{u});
}

std::optional<std::uint64_t> guest_deadline(const std::optional<GuestTimes>& route,
                                            std::span<const Usage> held) {
  if (!route) return std::nullopt;
  const GuestTimes& r = *route;
  switch (r.state) {
    case GuestState::WaitingToStart:
    case GuestState::WaitingToAnswer:
      return r.state_time;
    case GuestState::Injecting: {
      std::uint64_t best = add_ms(r.last_input, kSilenceReleaseMs);
      if (r.pending_deadline) best = std::min(best, *r.pending_deadline);
      bool ordinary_held = std::any_of(held.begin(), held.end(), [](Usage u) {
        return release_class(u) == ReleaseClass::Ordinary;
      });
      if (!r.release_pending && ordinary_held) {
        best = std::min(best, add_ms(r.last_input, kHeldKeyCheckMs));
      }
      return best;
    }
    case GuestState::Closing:
      break;
  }
  return std::max(add_ms(r.last_input, kClosingSilenceMs), add_ms(r.state_time, kClosingStateMs));
}

void KeptKeys::remember(Usage usage, std::uint32_t source) {
  remembered_.push_back(Pair{usage, source});
}

void KeptKeys::forget(Usage usage, std::uint32_t source) {
  std::erase_if(remembered_, [&](const Pair& p) { return p.usage == usage && p.source == source; });
}

bool KeptKeys::is_kept(Usage usage, std::uint32_t source, bool drop_source) {
  if (drop_source) {
    std::erase_if(remembered_, [&](const Pair& p) { return p.source == source; });
  }
  for (const ChordKey& k : chord_keys_) {
    if (k.usage == usage) return k.keep;
  }
  return std::any_of(remembered_.begin(), remembered_.end(),
                     [&](const Pair& p) { return p.usage == usage; });
}

}  // namespace kr_core::guest
