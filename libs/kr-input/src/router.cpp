#include "kr_input/router.hpp"

#include <algorithm>

namespace kr_input {

using kr_core::gate::Target;
using kr_core::keys::Usage;

namespace {

constexpr std::uint16_t kFirstModifier = 0xE0;
constexpr std::uint16_t kLastModifier = 0xE7;

bool is_modifier(Usage key) {
  return key.page == kr_core::keys::kPageKeyboard && key.id >= kFirstModifier &&
         key.id <= kLastModifier;
}

bool is_keyboard(Usage key) {
  return key.page != kr_core::keys::kPageButton;
}

// Power, sleep and wake reach this computer whatever the route.
bool never_captured(Usage key) {
  switch (key.page) {
    case kr_core::keys::kPageDesktop:
      return key.id == 0x81 || key.id == 0x82 || key.id == 0x83;
    case kr_core::keys::kPageKeyboard:
      return key.id == 0x66;
    case kr_core::keys::kPageConsumer:
      return key.id == 0x30 || key.id == 0x32 || key.id == 0x34;
    default:
      return false;
  }
}

// Modifier bits (bit n for usage 0xE0 + n: left Ctrl, Shift, Alt, Super, then the right ones)
// as chord modifiers.
std::uint8_t chord_mods(std::uint8_t bits) {
  const std::uint8_t both = bits | static_cast<std::uint8_t>(bits >> 4);
  std::uint8_t mods = 0;
  if (both & 0x1) mods |= kr_core::chord::kCtrl;
  if (both & 0x2) mods |= kr_core::chord::kShift;
  if (both & 0x4) mods |= kr_core::chord::kAlt;
  if (both & 0x8) mods |= kr_core::chord::kSuper;
  return mods;
}

}  // namespace

std::vector<Router::Captured>::iterator Router::find(Usage key) {
  return std::find_if(captured_.begin(), captured_.end(),
                      [&](const Captured& c) { return c.key == key; });
}

Decision Router::on_event(const HookEvent& event, std::uint64_t now_ms, std::uint64_t now_us) {
  const LeaseView v = lease_.check(now_ms);
  switch (event.kind) {
    case HookEvent::Kind::Motion:
    case HookEvent::Kind::Wheel:
      if (v.state == RouteState::Local) return Decision::Pass;
      if (v.state == RouteState::Hold) return Decision::Swallow;
      sums_.publish(v.generation, event.dx, event.dy, event.vertical, event.horizontal, now_us);
      return Decision::Swallow;
    case HookEvent::Kind::Key:
      break;
  }
  const Usage key{event.page, event.usage};
  return event.down ? pressed(key, v, now_ms) : released(key, v, now_ms);
}

void Router::forward_key(bool down, Usage key, std::uint64_t generation, std::uint64_t now_ms) {
  const PointerSums::Sums s = sums_.sums_of(generation);
  lease_.offer_captured(KeyEvent{down, key.page, key.id, s.count, s.x, s.y, generation, now_ms},
                        now_ms);
}

Decision Router::pressed(Usage key, const LeaseView& v, std::uint64_t now_ms) {
  std::optional<std::uint64_t> previous_press;
  std::optional<Target> chord;
  if (is_keyboard(key)) {
    previous_press = last_key_press_;
    last_key_press_ = now_ms;
    if (is_modifier(key)) {
      modifier_bits_ |= static_cast<std::uint8_t>(1u << (key.id - kFirstModifier));
    } else if (keys_) {
      chord = keys_->target_of(chord_mods(modifier_bits_), key.page, key.id);
    }
  }

  if (auto it = find(key); it != captured_.end()) {  // auto-repeat
    return it->where == Where::Local ? Decision::Pass : Decision::Swallow;
  }
  if (v.state == RouteState::Local && !v.came_home) {
    captured_.push_back({key, Where::Local, v.generation});
    return Decision::Pass;
  }
  if (chord) {
    captured_.push_back({key, Where::Swallowed, v.generation});
    if (chord->kind() == Target::Kind::Panic) {
      lease_.come_home(now_ms);
      lease_.offer_captured(ChordEvent{now_ms, *chord}, now_ms);
    } else {
      pending_ = Pending{*chord, key, v.generation, v.state};
    }
    return Decision::Swallow;
  }
  if (never_captured(key)) {
    captured_.push_back({key, Where::Local, v.generation});
    return Decision::Pass;
  }
  if (v.state == RouteState::Hold) {
    captured_.push_back({key, Where::Swallowed, v.generation});
    return Decision::Swallow;
  }
  if (v.state == RouteState::Remote) {
    captured_.push_back({key, Where::Forwarded, v.generation});
    forward_key(true, key, v.generation, now_ms);
    return Decision::Forward;
  }

  // Local, and input came home by itself.
  if (is_keyboard(key)) {
    const std::uint64_t reference = std::max(v.came_home_at, previous_press.value_or(0));
    if (now_ms < reference + kEarlyKeyMs) {
      captured_.push_back({key, Where::Swallowed, v.generation});
      lease_.offer_captured(EarlyKey{}, now_ms);
      return Decision::Swallow;
    }
    captured_.push_back({key, Where::Local, v.generation});
    if (lease_.gate().clear_guard(kr_core::gate::Generation{v.generation})) {
      lease_.offer_captured(HomeConfirmed{}, now_ms);
    }
    return Decision::Pass;
  }
  captured_.push_back({key, Where::Local, v.generation});
  return Decision::Pass;
}

void Router::clean_releases(const LeaseView& v) {
  if (v.state == RouteState::Local) {
    swallowed_releases_.clear();
    return;
  }
  std::erase_if(swallowed_releases_,
                [&](const Released& r) { return r.generation != v.generation; });
}

Decision Router::released(Usage key, const LeaseView& v, std::uint64_t now_ms) {
  clean_releases(v);
  if (is_modifier(key)) {
    modifier_bits_ &= static_cast<std::uint8_t>(~(1u << (key.id - kFirstModifier)));
  }
  if (pending_ && pending_->key == key) {
    const Pending p = std::move(*pending_);
    pending_.reset();
    const bool same_generation = p.generation == v.generation;
    if (same_generation && (p.state == v.state || p.target.kind() == Target::Kind::Home)) {
      lease_.offer_captured(ChordEvent{now_ms, p.target}, now_ms);
    }
  }
  if (auto it = find(key); it != captured_.end()) {
    const Captured c = *it;
    captured_.erase(it);
    switch (c.where) {
      case Where::Local:
        return Decision::Pass;
      case Where::Forwarded:
        if (v.state == RouteState::Remote && v.generation == c.generation) {
          forward_key(false, key, c.generation, now_ms);
          return Decision::Forward;
        }
        return Decision::Swallow;
      case Where::Swallowed:
        return Decision::Swallow;
    }
  }
  auto r = std::find_if(swallowed_releases_.begin(), swallowed_releases_.end(),
                        [&](const Released& x) { return x.key == key; });
  if (r != swallowed_releases_.end()) {
    swallowed_releases_.erase(r);
    return Decision::Swallow;
  }
  return Decision::Pass;
}

std::size_t Router::let_go(std::vector<Usage> keys, std::uint64_t now_ms) {
  std::stable_partition(keys.begin(), keys.end(), [](Usage k) { return !is_modifier(k); });
  for (const Usage key : keys) {
    const LeaseView v = lease_.check(now_ms);
    clean_releases(v);
    if (is_modifier(key)) {
      modifier_bits_ &= static_cast<std::uint8_t>(~(1u << (key.id - kFirstModifier)));
    }
    if (pending_ && pending_->key == key) pending_.reset();
    if (v.state != RouteState::Local) swallowed_releases_.push_back({key, v.generation});
    if (auto it = find(key); it != captured_.end()) {
      const Captured c = *it;
      captured_.erase(it);
      if (c.where == Where::Forwarded && c.generation == v.generation) {
        forward_key(false, key, c.generation, now_ms);
      }
    }
  }
  return keys.size();
}

void Router::forget() {
  captured_.clear();
  swallowed_releases_.clear();
  modifier_bits_ = 0;
  pending_.reset();
}

bool Router::keeps_keys() const {
  return std::any_of(captured_.begin(), captured_.end(),
                     [](const Captured& c) { return c.where != Where::Local; });
}

bool Router::early_window_open(std::uint64_t now_ms) const {
  const kr_core::gate::GateState s = lease_.gate().load();
  if (s.kind != kr_core::gate::GatePosition::Local || !s.guard) return false;
  const std::uint64_t reference =
      std::max(lease_.gate().came_home_at(), last_key_press_.value_or(0));
  return now_ms < reference + kEarlyKeyMs;
}

}  // namespace kr_input
