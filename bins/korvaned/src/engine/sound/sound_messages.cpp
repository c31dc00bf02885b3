#include <fmt/format.h>

#include "engine/log_target.hpp"
#include "engine/sound/peer_gain.hpp"
#include "engine/sound/sound_router.hpp"
#include "engine/sound/sound_sender.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine::sound {

namespace {

namespace msg = kr_core::msg;
using kr_api::Said;
constexpr std::string_view kNotAllowed =
    "its sound is not allowed to go to this computer: turn the sound grant on there";

std::string clipped(std::string text) {
  if (text.size() <= kDetailLimit) return text;
  std::size_t end = kDetailLimit;
  // Cut at a character boundary so the detail stays text.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

SoundRouter::SoundRouter(SoundOutlets& outlets, std::shared_ptr<SoundBackend> backend,
                         std::shared_ptr<const kr_rt::Clock> clock,
                         std::shared_ptr<kr_link::Link> link, SeatId own_id, std::string own_name)
    : outlets_(outlets),
      backend_(std::move(backend)),
      clock_(std::move(clock)),
      link_(std::move(link)),
      own_id_(std::move(own_id)),
      own_name_(std::move(own_name)) {}

SoundRoute SoundRoute::make(SoundRole role, bool alone, SeatId peer, std::string name,
                            std::uint64_t epoch, SoundStatus status) {
  SoundRoute r;
  r.seat_name = kr_core::id::SeatName::parse(name).ok()
                    ? std::optional(*kr_core::id::SeatName::parse(name))
                    : std::nullopt;
  r.name = std::move(name);
  r.status = std::move(status);
  r.peer = std::move(peer);
  r.epoch = epoch;
  r.role = role;
  r.alone = alone;
  return r;
}

std::shared_ptr<FrameSink> SoundRouter::sender(const SeatId& peer, std::uint64_t epoch,
                                               bool microphone) {
  return std::make_shared<SoundSender>(clock_, link_, epoch, peer, microphone);
}

void SoundRouter::answer(const SeatId& to, std::uint64_t epoch, Reply reply, bool mic,
                         std::string detail) {
  (void)outlets_.send(to, msg::AudioState{epoch, static_cast<std::uint8_t>(reply), mic,
                                          clipped(std::move(detail))});
}

void SoundRouter::stop_sound(bool tell, std::string_view reason) {
  if (!route_) return;
  SoundRoute r = std::move(*route_);
  route_.reset();
  const bool handles = r.capture || r.playback;
  bool send = false;
  if (r.role == SoundRole::Source) {
    send = handles && tell && r.status.kind != SoundStatus::Kind::Failed;
  } else {
    const bool silent = !handles && r.status.kind != SoundStatus::Kind::Asking &&
                        r.status.kind != SoundStatus::Kind::Failed;
    send = !silent && tell;
  }
  if (send) (void)outlets_.send(r.peer, msg::AudioStop{r.epoch});
  if (handles) kr_rt::log::info(kTarget, fmt::format("sound: stopped ({})", reason));
}

void SoundRouter::on_audio_start(const SeatId& sender, const msg::AudioStart& m,
                                 const SoundContext& ctx) {
  const std::string name = outlets_.seat_name(sender);
  const bool granted = outlets_.sound_granted(sender);
  if (m.alone) {
    auto it = alone_epochs_.find(sender);
    if (it != alone_epochs_.end() && it->second >= m.epoch) {
      kr_rt::log::debug(kTarget,
                        fmt::format("sound: {} asked again with an old epoch; ignored", name));
      return;
    }
    alone_epochs_[sender] = m.epoch;
  } else if (!ctx.guest || ctx.guest->seat != sender || ctx.guest->epoch != m.epoch) {
    kr_rt::log::debug(kTarget,
                      fmt::format("sound: {} asked for sound outside its route; ignored", name));
    return;
  }
  if (!granted) {
    kr_rt::log::info(
        kTarget,
        fmt::format("sound: {} asked for this computer's sound, which it is not allowed", name));
    return answer(sender, m.epoch, Reply::NotSent, false, std::string(kNotAllowed));
  }
  if (route_ &&
      (route_->role == SoundRole::Listener || (route_->peer != sender && !route_->alone))) {
    kr_rt::log::info(
        kTarget,
        fmt::format("sound: {} asked for this computer's sound, which goes elsewhere", name));
    return answer(sender, m.epoch, Reply::Elsewhere, false, {});
  }
  stop_sound(true, "another computer asked for it");
  if (!m.alone && (ctx.listen.kind == ListenWhere::Kind::Own ||
                   ctx.listen.kind == ListenWhere::Kind::Bluetooth)) {
    const std::string why = ctx.listen.kind == ListenWhere::Kind::Own
                                ? "the desk listens on each computer's own speakers"
                                : "the desk's Bluetooth headset moves to the computer in use, and "
                                  "no sound crosses";
    kr_rt::log::info(kTarget,
                     fmt::format("sound: {} asked for this computer's sound, and {}", name, why));
    return answer(sender, m.epoch, Reply::NotSent, false, why);
  }
  if (!m.alone && listens_here()) {
    kr_rt::log::info(kTarget, "sound: the desk listens here, so this computer plays its own sound");
    answer(sender, m.epoch, Reply::PlaysOwn, false, {});
    route_ = SoundRoute::make(SoundRole::Source, m.alone, sender, name, m.epoch,
                              SoundStatus::plays_own(own_name_));
    return;
  }
  auto capture =
      backend_->start_capture(CaptureKind::OwnSound, this->sender(sender, m.epoch, false));
  if (!capture.ok()) {
    const std::string text =
        fmt::format("this computer's sound cannot be captured: {}", capture.error());
    kr_rt::log::warn(kTarget, fmt::format("sound: {}", text));
    answer(sender, m.epoch, Reply::CannotCapture, false, text);
    route_ = SoundRoute::make(
        SoundRole::Source, m.alone, sender, name, m.epoch,
        SoundStatus::failed(text, Said::make("sound_cannot_capture").with("why", capture.error())));
    return;
  }
  std::unique_ptr<PlaybackSink> mic_playback;
  std::optional<std::string> mic_error;
  if (m.mic) {
    const std::uint8_t mode = ctx.game ? 2 : ctx.playout_mode;
    auto started = backend_->start_playback(PlaybackKind::Microphone, mode);
    if (started.ok()) {
      mic_playback = std::move(*started);
    } else {
      mic_error = started.error();
    }
  }
  answer(sender, m.epoch, Reply::Comes, mic_playback != nullptr, mic_error.value_or(""));
  kr_rt::log::info(
      kTarget,
      fmt::format("sound: this computer's sound goes to {}{}{}", name,
                  m.alone ? ", with no route" : "",
                  mic_playback ? "; its microphone arrives as \"Korvane Microphone\"" : ""));
  std::optional<Said> notice;
  if (mic_error) notice = Said::make("sound_mic_cannot_arrive").with("why", *mic_error);
  route_ = SoundRoute::make(SoundRole::Source, m.alone, sender, name, m.epoch,
                            SoundStatus::playing(std::move(notice), mic_error.value_or("")));
  route_->capture = std::move(*capture);
  route_->playback = std::move(mic_playback);
}

void SoundRouter::on_audio_state(const SeatId& sender, const msg::AudioState& m,
                                 const SoundContext& ctx) {
  using Kind = SoundStatus::Kind;
  if (!route_ || route_->peer != sender || route_->epoch != m.epoch ||
      route_->role != SoundRole::Listener) {
    return;
  }
  SoundRoute& r = *route_;
  const std::string name = r.name;
  if (m.reply == static_cast<std::uint8_t>(Reply::Comes) && r.status.kind == Kind::Playing) {
    // News about the microphone while the sound plays.
    if (!r.capture) return;
    std::optional<Said> notice;
    if (!m.mic && !m.detail.empty()) {
      notice = Said::make("sound_mic_there").with("seat", name).with("why", m.detail);
    }
    const bool changed = r.status.notice != notice || last_mic_ != m.mic;
    if (changed) {
      if (m.mic) {
        kr_rt::log::info(kTarget,
                         fmt::format("sound: the headset's microphone reaches {} again", name));
      } else if (!m.detail.empty()) {
        kr_rt::log::info(kTarget, fmt::format("sound: no microphone for {}: {}", name, m.detail));
      } else {
        kr_rt::log::info(kTarget, fmt::format("sound: no microphone for {}", name));
      }
    }
    last_mic_ = m.mic;
    r.status = SoundStatus::playing(std::move(notice), m.mic ? std::string() : m.detail);
    return;
  }
  if (m.reply == static_cast<std::uint8_t>(Reply::Comes) && r.status.kind == Kind::Failed &&
      r.status.notice_code() == "sound_peer_failed") {
    kr_rt::log::info(kTarget, fmt::format("sound: {} can send its sound again", name));
    return stop_sound(false, "it can send its sound again");
  }
  const bool counts = m.reply == 3 || m.reply == 4 || r.status.kind == Kind::Asking;
  if (!counts) return;
  r.capture.reset();
  r.playback.reset();
  switch (m.reply) {
    case 1: {
      const std::uint8_t mode = ctx.game ? 2 : ctx.playout_mode;
      auto playback = backend_->start_playback(PlaybackKind::PeerSound, mode);
      if (!playback.ok()) {
        (void)outlets_.send(sender, msg::AudioStop{r.epoch});
        r.status = SoundStatus::failed(
            fmt::format("the headset cannot play {}'s sound: {}", name, playback.error()),
            Said::make("sound_cannot_play").with("seat", name).with("why", playback.error()));
        return;
      }
      r.playback = std::move(*playback);
      std::optional<Said> notice;
      std::string mic_text;
      if (r.mic_wanted && r.mic_capturable && m.mic) {
        auto capture =
            backend_->start_capture(CaptureKind::Microphone, this->sender(sender, r.epoch, true));
        if (capture.ok()) {
          r.capture = std::move(*capture);
        } else {
          mic_text = fmt::format("the headset's microphone: {}", capture.error());
          notice = Said::make("sound_mic_failed").with("why", mic_text);
        }
      } else if (!m.mic && !m.detail.empty()) {
        mic_text = m.detail;
        notice = Said::make("sound_mic_there").with("seat", name).with("why", m.detail);
      } else if (r.mic_wanted && !r.mic_capturable) {
        if (auto why = backend_->mic_unsupported(false, true)) {
          mic_text = *why;
          notice = Said::make("sound_mic_unsupported").with("why", *why);
        }
      }
      kr_rt::log::info(kTarget,
                       fmt::format("sound: {}'s sound plays here{}", name,
                                   r.capture ? "; the headset's microphone goes there" : ""));
      if (notice) {
        kr_rt::log::info(kTarget, fmt::format("sound: no microphone for {}: {}", name, mic_text));
      }
      last_mic_ = r.capture != nullptr;
      r.status = SoundStatus::playing(std::move(notice), std::move(mic_text));
      return;
    }
    case 2: {
      std::string text;
      Said said;
      if (!m.detail.empty()) {
        text = fmt::format("{}: {}", name, m.detail);
        said = Said::make("sound_peer_off_why").with("seat", name).with("why", m.detail);
      } else {
        text = fmt::format("{} does not send its sound to this computer", name);
        said = Said::make("sound_peer_off").with("seat", name);
      }
      kr_rt::log::info(kTarget, fmt::format("sound: {}", text));
      r.status = SoundStatus::off(std::move(text), std::move(said));
      return;
    }
    case 3:
      kr_rt::log::info(kTarget,
                       fmt::format("sound: {} has the headset and plays its own sound", name));
      r.status = SoundStatus::plays_own(name);
      return;
    case 5: {
      std::string text = fmt::format("{}'s sound goes elsewhere now", name);
      kr_rt::log::info(kTarget, fmt::format("sound: {}", text));
      r.status =
          SoundStatus::off(std::move(text), Said::make("sound_peer_busy").with("seat", name));
      return;
    }
    default: {
      kr_rt::log::warn(kTarget, fmt::format("sound: {} cannot send its sound: {}", name, m.detail));
      r.status = SoundStatus::failed(
          fmt::format("{}: {}", name, m.detail),
          Said::make("sound_peer_failed").with("seat", name).with("why", m.detail));
      return;
    }
  }
}

void SoundRouter::on_audio_stop(const SeatId& sender, const msg::AudioStop& m) {
  if (!route_ || route_->peer != sender || route_->epoch != m.epoch) return;
  if (route_->role == SoundRole::Source) return stop_sound(false, "the other computer stopped it");
  const std::string name = route_->name;
  kr_rt::log::info(kTarget, fmt::format("sound: {} stopped its sound", name));
  route_->playback.reset();
  route_->capture.reset();
  route_->status = SoundStatus::off(fmt::format("{} stopped its sound", name),
                                    Said::make("sound_peer_stopped").with("seat", name));
}

void SoundRouter::on_in_use(const SeatId& sender, const msg::InUse& m) {
  if (!m.seat) {
    in_use_.erase(sender);
    return;
  }
  if (*m.seat == sender && outlets_.sound_granted(sender)) {
    in_use_[sender] = InUseRecord{m.mic, *m.seat, ++in_use_seq_};
    return;
  }
  kr_rt::log::info("korvaned::engine",
                   fmt::format("{} said a computer is in use, not itself or not granted this "
                               "computer's sound; ignored",
                               outlets_.seat_name(sender)));
}

void SoundRouter::on_frame(const SeatId& sender, const msg::AudioFrame& frame,
                           const std::optional<kr_core::PeerSound>& setting) {
  // The frame's direction follows from the route: a source hears only the microphone, a
  // listener only the peer's own sound.
  if (!route_ || route_->peer != sender || !route_->playback ||
      static_cast<std::uint32_t>(route_->epoch) != frame.stream) {
    return;
  }
  if (route_->role == SoundRole::Source || !route_->seat_name || !setting) {
    return route_->playback->push(frame.seq, frame.sent_us, frame.samples);
  }
  const std::vector<std::int16_t> scaled = apply_gain(frame.samples, peer_gain(*setting));
  route_->playback->push(frame.seq, frame.sent_us, scaled);
}

void SoundRouter::heard_from(const SeatId& sender, std::uint64_t now) {
  if (route_ && route_->role == SoundRole::Source && route_->alone && route_->peer == sender) {
    route_->heard_at = now;
  }
}

void SoundRouter::link_down(const SeatId& peer) {
  if (route_ && route_->peer == peer) stop_sound(false, "the link went down");
  // Its next connection may be a korvaned started again, whose epochs count from 1 anew: its
  // sound alone would otherwise be ignored until they passed the old ones.
  alone_epochs_.erase(peer);
}

}  // namespace korvaned::engine::sound
