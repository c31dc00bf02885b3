#include <fmt/format.h>

#include "engine/sound/sound_router.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine::sound {

namespace {

namespace msg = kr_core::msg;

using kr_core::gate::add_ms;

}  // namespace

bool SoundRouter::wants_peer_activity(const SoundContext& ctx) const {
  const bool elsewhere =
      listen_now_ && listen_now_->kind == ListenWhere::Kind::Seat && listen_now_->name != own_name_;
  return ctx.follows_last_input && !elsewhere && ctx.gate_home && !ctx.guest && !alone_request_;
}

void SoundRouter::ask_activity(const SoundContext& ctx) {
  if (!wants_peer_activity(ctx)) {
    activity_sent_.clear();
    return;
  }
  watch_.keep_until(add_ms(ctx.now, kKeepSamplingMs), ctx.now);
  if (ctx.now < activity_tick_) return;
  activity_tick_ = add_ms(ctx.now, kActivityAskMs);
  for (const SeatId& seat : outlets_.connected_seats()) {
    const SeatEntry* entry = outlets_.connected_entry(seat);
    if (!entry || !entry->has("audio.alone.v1") || !entry->has("activity.idle.v1")) continue;
    if (!outlets_.send(seat, msg::IdleAsk{})) activity_sent_[seat] = ctx.now;
  }
}

void SoundRouter::on_idle_ask(const SeatId& sender, std::uint64_t now) {
  if (auto it = idle_answered_.find(sender);
      it != idle_answered_.end() && now < add_ms(it->second, kIdleAnswerSpacingMs)) {
    return;
  }
  idle_answered_[sender] = now;
  msg::Idle idle;
  if (outlets_.sound_granted(sender)) {
    watch_.keep_until(add_ms(now, kKeepSamplingMs), now);
    if (local_activity_) {
      const std::uint64_t ago = now > *local_activity_ ? now - *local_activity_ : 0;
      idle.idle_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(ago, UINT32_MAX));
    }
  }
  (void)outlets_.send(sender, idle);
}

void SoundRouter::on_idle(const SeatId& sender, const msg::Idle& m, std::uint64_t now) {
  auto it = activity_sent_.find(sender);
  const bool asked = it != activity_sent_.end() && now <= add_ms(it->second, kIdleAnswerMs);
  if (it != activity_sent_.end()) activity_sent_.erase(it);
  if (!asked) {
    kr_rt::log::debug("korvaned::engine",
                      fmt::format("{} said when it was last used, unasked or late; ignored",
                                  outlets_.seat_name(sender)));
    return;
  }
  if (m.idle_ms && *m.idle_ms <= kMaxIdleMs) {
    last_used_[sender] = now > *m.idle_ms ? now - *m.idle_ms : 0;
  } else {
    last_used_.erase(sender);
  }
}

void SoundRouter::note_local_activity(std::uint64_t at) {
  if (!local_activity_ || at > *local_activity_) local_activity_ = at;
}

void SoundRouter::restart_last_input(std::uint64_t now) {
  last_input_from_ = now;
  chosen_.reset();
}

std::optional<SoundRouter::Wish> SoundRouter::last_used_wish(const SoundContext& ctx) {
  // Candidates: this computer (none) and the peers used since the start time that can send a
  // sound alone; the latest wins, this computer on a tie, then the earlier peer in key order.
  struct Candidate {
    std::optional<SeatId> seat;
    std::uint64_t at = 0;
  };
  std::vector<Candidate> candidates;
  if (local_activity_ && *local_activity_ >= last_input_from_) {
    candidates.push_back({std::nullopt, *local_activity_});
  }
  for (const auto& [seat, at] : last_used_) {
    if (at < last_input_from_) continue;
    const SeatEntry* entry = outlets_.connected_entry(seat);
    if (entry && entry->has("audio.alone.v1")) candidates.push_back({seat, at});
  }
  const Candidate* chosen = nullptr;
  const Candidate* best = nullptr;
  for (const Candidate& c : candidates) {
    if (c.seat == chosen_) chosen = &c;
    if (!best || c.at > best->at) best = &c;
  }
  if (!best) {
    if (chosen_ && !chosen) chosen_.reset();
  } else if (!chosen || best->at >= add_ms(chosen->at, kTakeOverMs)) {
    chosen_ = best->seat;
  }
  if (!chosen_) return std::nullopt;
  (void)ctx;
  return Wish{true, *chosen_, false, 0, true};
}

}  // namespace korvaned::engine::sound
