#include <fmt/format.h>

#include "engine/log_target.hpp"
#include "engine/sound/sound_router.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine::sound {

namespace {

namespace msg = kr_core::msg;
using kr_api::Said;
using Kind = ListenWhere::Kind;

}  // namespace

std::string listen_text(const ListenWhere& where, bool mic) {
  if (where.kind == Kind::Own) {
    return "sound stays on each computer: the desk listens on each one's own speakers";
  }
  if (where.kind == Kind::Bluetooth) {
    return "the Bluetooth headset moves to the computer in use, and no sound crosses";
  }
  const std::string place =
      where.kind == Kind::Seat
          ? fmt::format("the desk listens on {}", where.name)
          : std::string("the desk listens on the computer whose keyboard it is");
  return fmt::format("{}: the sound of the computer in use plays there, {}", place,
                     mic ? "and the headset's microphone goes to the computer the keyboard is on"
                         : "and the headset's microphone stays ([audio] mic is off)");
}

void SoundRouter::step(const SoundContext& ctx) {
  listening_changed(ctx);
  tell_in_use(ctx);
  std::optional<Wish> wished = alone_request_wish(ctx);
  if (!alone_request_) wished = wish(ctx);
  end_unwanted(ctx, wished);
  if (route_) upkeep(ctx.now);
  if (!route_ && wished) start(ctx, *wished);
}

void SoundRouter::listening_changed(const SoundContext& ctx) {
  if (listen_now_ == ctx.listen) return;
  kr_rt::log::info(kTarget, fmt::format("sound: {}", listen_text(ctx.listen, ctx.mic_setting)));
  listen_now_ = ctx.listen;
  failures_.reset();
  if (!route_) return;
  if (route_->role == SoundRole::Listener) {
    stop_sound(true, "the desk listens elsewhere now");
    return;
  }
  if (!route_->alone && listens_here()) {
    kr_rt::log::info(kTarget, "sound: the desk listens here now, so this computer plays its own");
    const SeatId peer = route_->peer;
    const std::string name = route_->name;
    const std::uint64_t epoch = route_->epoch;
    stop_sound(true, "the desk listens here now");
    answer(peer, epoch, Reply::PlaysOwn, false, {});
    route_ = SoundRoute::make(SoundRole::Source, false, peer, name, epoch,
                              SoundStatus::plays_own(own_name_));
  }
}

void SoundRouter::tell_in_use(const SoundContext& ctx) {
  std::optional<SeatId> wanted;
  if (ctx.guest && ctx.guest->brings_input && ctx.listen.kind == Kind::Seat &&
      ctx.listen.name != own_name_ && ctx.listen.name != outlets_.seat_name(ctx.guest->seat)) {
    if (auto x = outlets_.seat_named(ctx.listen.name); x && outlets_.sound_granted(*x)) {
      const SeatEntry* entry = outlets_.connected_entry(*x);
      if (entry && entry->has("audio.listen.v1")) wanted = *x;
    }
  }
  if (in_use_told_ && in_use_told_ != wanted) {
    (void)outlets_.send(*in_use_told_, msg::InUse{std::nullopt, false});
  }
  if (wanted && in_use_told_ != wanted) {
    kr_rt::log::info("korvaned::engine::listen",
                     fmt::format("sound: this computer is in use, and {} is told, where the desk "
                                 "listens",
                                 outlets_.seat_name(*wanted)));
    (void)outlets_.send(*wanted, msg::InUse{own_id_, true});
  }
  in_use_told_ = wanted;
}

std::optional<SoundRouter::Wish> SoundRouter::alone_request_wish(const SoundContext& ctx) {
  if (!alone_request_) return std::nullopt;
  const SeatId seat = alone_request_->seat;
  const std::string name = outlets_.seat_name(seat);
  if (route_ && route_->role == SoundRole::Listener && route_->alone && route_->peer == seat &&
      (route_->status.kind == SoundStatus::Kind::Off ||
       route_->status.kind == SoundStatus::Kind::Failed)) {
    const std::string text =
        fmt::format("sound alone from {} ended: {}", name, route_->status.text);
    kr_rt::log::info("korvaned::engine", fmt::format("sound: {}", text));
    outlets_.post(text, route_->status.notice.value_or(Said::make("sound_alone_ended")), seat,
                  ctx.now);
    alone_request_.reset();
    return std::nullopt;
  }
  if (listen_now_ && listen_now_->kind == Kind::Seat && listen_now_->name != own_name_) {
    kr_rt::log::info("korvaned::engine",
                     fmt::format("sound: the headset is no longer on this computer, so {}'s "
                                 "sound alone ended",
                                 name));
    alone_request_.reset();
    return std::nullopt;
  }
  const SeatEntry* entry = outlets_.connected_entry(seat);
  if (!entry) {
    kr_rt::log::info("korvaned::engine",
                     fmt::format("sound: {} went offline, so its sound alone ended", name));
    alone_request_.reset();
    return std::nullopt;
  }
  return Wish{true, seat, alone_request_->mic, 0, entry->has("audio.alone.v1")};
}

std::optional<SoundRouter::Wish> SoundRouter::wish(const SoundContext& ctx) {
  if (ctx.aim) {
    const SoundContext::Aim& aim = *ctx.aim;
    if (aim.travel_sound && !*aim.travel_sound) return std::nullopt;
    if (ctx.listen.kind == Kind::Own || ctx.listen.kind == Kind::Bluetooth) return std::nullopt;
    const SeatEntry* entry = outlets_.connected_entry(aim.target);
    return Wish{false, aim.target, aim.travel_mic.value_or(ctx.mic_setting), aim.generation,
                entry != nullptr && entry->has("audio.pcm.v1")};
  }
  if (ctx.listen.is_seat(own_name_) && ctx.gate_home && !ctx.guest) {
    const InUseRecord* latest = nullptr;
    for (const auto& [from, record] : in_use_) {
      if (record.seat == own_id_) continue;
      if (!latest || record.seq > latest->seq) latest = &record;
    }
    if (latest) {
      if (const SeatEntry* entry = outlets_.connected_entry(latest->seat)) {
        return Wish{true, latest->seat, latest->mic && ctx.mic_setting, 0,
                    entry->has("audio.alone.v1")};
      }
    }
  }
  if (wants_peer_activity(ctx)) return last_used_wish(ctx);
  return std::nullopt;
}

void SoundRouter::end_unwanted(const SoundContext& ctx, const std::optional<Wish>& wished) {
  if (!route_) return;
  const SoundRoute& r = *route_;
  if (r.role == SoundRole::Source) {
    if (!outlets_.sound_granted(r.peer)) {
      const std::string text = fmt::format("{} may no longer have this computer's sound", r.name);
      kr_rt::log::info(kTarget, fmt::format("sound: {}", text));
      return stop_sound(true, text);
    }
    if (r.alone && wished) return stop_sound(true, "this computer plays another's sound now");
    if (!r.alone && wished) return stop_sound(true, "the route ended");
    if (!r.alone && (!ctx.guest || ctx.guest->seat != r.peer || ctx.guest->epoch != r.epoch)) {
      return stop_sound(false, "the route ended");
    }
    return;
  }
  const bool matches = wished && wished->peer == r.peer && wished->alone == r.alone &&
                       (r.alone || wished->generation == r.epoch);
  if (matches) return;
  failures_.reset();
  stop_sound(true, "no longer wanted");
}

void SoundRouter::start(const SoundContext& ctx, const Wish& w) {
  const std::string name = outlets_.seat_name(w.peer);
  if (w.alone) {
    const std::uint64_t epoch = outlets_.take_epoch();
    if (w.capable) return ask(true, w.peer, epoch, name, w.mic);
    const std::string text = fmt::format(
        "{}'s korvane cannot send its sound without a route: install the same version there", name);
    kr_rt::log::warn(kTarget, fmt::format("sound: {}", text));
    route_ =
        SoundRoute::make(SoundRole::Listener, true, w.peer, name, epoch,
                         SoundStatus::off(text, Said::make("sound_peer_older").with("seat", name)));
    return;
  }
  if (!w.capable) {
    const std::string text =
        fmt::format("{}'s korvane does not carry sound: install the same version there", name);
    kr_rt::log::warn(kTarget, fmt::format("sound: {}", text));
    route_ =
        SoundRoute::make(SoundRole::Listener, false, w.peer, name, w.generation,
                         SoundStatus::off(text, Said::make("sound_peer_older").with("seat", name)));
    return;
  }
  if (ctx.listen.kind == Kind::Nowhere || ctx.listen.is_seat(own_name_)) {
    return ask(false, w.peer, w.generation, name, w.mic);
  }
  if (ctx.listen.is_seat(name)) {
    kr_rt::log::info(kTarget,
                     fmt::format("sound: the desk listens on {}, which plays its own sound", name));
    route_ = SoundRoute::make(SoundRole::Listener, false, w.peer, name, w.generation,
                              SoundStatus::plays_own(name));
    return;
  }
  kr_rt::log::info(kTarget, fmt::format("sound: the desk listens on {}, neither end of this "
                                        "route: it asks {} for its sound itself, if it knows the "
                                        "desk's choice",
                                        ctx.listen.name, name));
  route_ = SoundRoute::make(SoundRole::Listener, false, w.peer, name, w.generation,
                            SoundStatus::elsewhere(ctx.listen.name));
}

void SoundRouter::ask(bool alone, const SeatId& peer, std::uint64_t epoch, std::string name,
                      bool mic) {
  const bool capturable = mic && !backend_->mic_unsupported(false, true).has_value();
  SoundStatus status = SoundStatus::asking();
  if (auto error = outlets_.send(peer, msg::AudioStart{epoch, capturable, alone})) {
    const std::string text = fmt::format("{} could not be asked: {}", name, *error);
    kr_rt::log::warn(kTarget, fmt::format("sound: {}", text));
    status = SoundStatus::failed(
        text, Said::make("sound_not_asked").with("seat", name).with("why", *error));
  } else {
    kr_rt::log::info(kTarget,
                     fmt::format("sound: asked {} for its sound{}", name,
                                 alone ? ", keyboard and mouse staying where they are" : ""));
  }
  route_ =
      SoundRoute::make(SoundRole::Listener, alone, peer, std::move(name), epoch, std::move(status));
  route_->mic_wanted = mic;
  route_->mic_capturable = capturable;
}

}  // namespace korvaned::engine::sound
