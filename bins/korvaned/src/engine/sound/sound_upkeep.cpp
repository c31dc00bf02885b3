#include <fmt/format.h>

#include "engine/log_target.hpp"
#include "engine/sound/sound_router.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine::sound {

namespace {

namespace msg = kr_core::msg;
using kr_api::Said;

using kr_core::gate::add_ms;

}  // namespace

void SoundRouter::tell_failure(const std::string& text) {
  const SoundRoute& r = *route_;
  if (r.role == SoundRole::Source) {
    answer(r.peer, r.epoch, Reply::CannotCapture, false, text);
  } else {
    (void)outlets_.send(r.peer, msg::AudioStop{r.epoch});
  }
}

void SoundRouter::upkeep(std::uint64_t now) {
  using Kind = SoundStatus::Kind;
  const SoundRoute& r = *route_;
  if (r.role == SoundRole::Source && r.status.kind == Kind::Failed) {
    if (r.capture) upkeep_source_failed();
    return;
  }
  if (r.status.kind == Kind::Playing) return upkeep_playing(now);
  if (r.role == SoundRole::Listener && r.status.kind == Kind::Failed) {
    return upkeep_listener_failed(now);
  }
}

void SoundRouter::upkeep_source_failed() {
  SoundRoute& r = *route_;
  if (auto error = r.capture->check_open()) {
    r.status = SoundStatus::failed(*error, Said::make("sound_broke").with("why", *error));
    r.capture.reset();
    return;
  }
  if (r.capture->note()) return;
  kr_rt::log::info(kTarget,
                   fmt::format("sound: a sound device is there again, so {} may ask for this "
                               "computer's sound again",
                               r.name));
  answer(r.peer, r.epoch, Reply::Comes, false, {});
  stop_sound(false, "a sound device is there again");
}

void SoundRouter::upkeep_playing(std::uint64_t now) {
  SoundRoute& r = *route_;
  if (!r.started_at) r.started_at = now;
  if (r.role == SoundRole::Source && r.alone) {
    if (!r.heard_at) r.heard_at = now;
    if (now >= add_ms(*r.heard_at, kSilentListenerMs)) {
      kr_rt::log::info(kTarget, fmt::format("sound: {} has answered nothing for {} s, so its "
                                            "sound alone ends",
                                            r.name, kSilentListenerS));
      answer(r.peer, r.epoch, Reply::CannotCapture, false,
             fmt::format("it heard nothing from here for {} s", kSilentListenerS));
      return stop_sound(false, "its listener answers nothing");
    }
  }
  std::optional<std::string> error;
  std::optional<std::string> note;
  if (r.role == SoundRole::Source && r.capture) {
    error = r.capture->check_open();
    note = r.capture->note();
  } else if (r.role == SoundRole::Listener && r.playback) {
    error = r.playback->check_open();
    note = r.playback->note();
  } else {
    r.no_device_since.reset();
    return mic_news();
  }
  if (!error && !note) {
    r.no_device_since.reset();
    return mic_news();
  }
  if (error) {
    r.no_device_since.reset();
    tell_failure(*error);
    r.capture.reset();
    r.playback.reset();
    r.status = SoundStatus::failed(*error, Said::make("sound_broke").with("why", *error));
    return;
  }
  if (!r.no_device_since) r.no_device_since = now;
  if (now < add_ms(*r.no_device_since, kNoDeviceMs)) return;
  kr_rt::log::warn(kTarget, fmt::format("sound: no sound device for {} s ({}), so the sound with "
                                        "{} fails until there is one",
                                        kNoDeviceMs / 1000, *note, r.name));
  tell_failure(*note);
  // The primary device stays held to see it come back; the microphone's goes.
  if (r.role == SoundRole::Source) {
    r.playback.reset();
  } else {
    r.capture.reset();
  }
  r.status = SoundStatus::failed(*note, Said::make("sound_no_device").with("why", *note));
}

void SoundRouter::mic_news() {
  SoundRoute& r = *route_;
  if (r.role != SoundRole::Source || !r.playback) return;
  std::optional<std::string> now_told = r.playback->check_open();
  if (now_told == r.mic_told) return;
  answer(r.peer, r.epoch, Reply::Comes, !now_told.has_value(), now_told.value_or(""));
  r.mic_told = std::move(now_told);
}

void SoundRouter::upkeep_listener_failed(std::uint64_t now) {
  SoundRoute& r = *route_;
  if (r.playback) {
    if (r.playback->check_open()) {
      r.playback.reset();
    } else if (!r.playback->note()) {
      kr_rt::log::info(kTarget, fmt::format("sound: a sound device is there again, so {} is "
                                            "asked for its sound again",
                                            r.name));
      failures_.reset();
      return stop_sound(false, "a sound device is there again");
    }
  }
  switch (r.retry) {
    case RetryKind::None:
      return schedule_retry(now);
    case RetryKind::At:
      if (now >= r.retry_at) {
        kr_rt::log::info(kTarget, fmt::format("sound: asking {} for its sound again", r.name));
        stop_sound(false, "asked again after it failed");
      }
      return;
    case RetryKind::GivenUp:
      return;
  }
}

void SoundRouter::schedule_retry(std::uint64_t now) {
  SoundRoute& r = *route_;
  const std::string reason(r.status.notice_code());
  const bool played_long = r.started_at && now >= add_ms(*r.started_at, kFreshAfterMs);
  const bool same_route = failures_ && !played_long && failures_->peer == r.peer &&
                          failures_->alone == r.alone && (r.alone || failures_->epoch == r.epoch);
  std::uint64_t delay_s = kFirstRetryS;
  if (same_route) {
    const std::uint32_t n = failures_->count;
    failures_->count += 1;
    if (reason == failures_->reason) {
      failures_->same += 1;
      if (failures_->same >= kGiveUpSame) {
        kr_rt::log::warn(kTarget,
                         fmt::format("sound: {}'s sound failed {} times in a row for the same "
                                     "reason, so it is not asked again until something changes: "
                                     "a new route, the sound settings, or choosing it again",
                                     r.name, kGiveUpSame));
        r.retry = RetryKind::GivenUp;
        return;
      }
    } else {
      failures_->reason = reason;
      failures_->same = 1;
    }
    delay_s = n < kDoublings ? kFirstRetryS << n : kLastRetryS;
  } else {
    failures_ = SoundFailures{reason, r.peer, r.alone, r.epoch, 1, 1};
  }
  kr_rt::log::info(kTarget,
                   fmt::format("sound: {} is asked for its sound again in {} s", r.name, delay_s));
  r.retry = RetryKind::At;
  r.retry_at = add_ms(now, delay_s * 1000);
}

}  // namespace korvaned::engine::sound
