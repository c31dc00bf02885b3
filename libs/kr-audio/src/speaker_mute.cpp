#include "kr_audio/speaker_mute.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kr_audio/mute_marker.hpp"
#include "kr_core/debug_text.hpp"
#include "kr_rt/log.hpp"
#include "kr_rt/named_thread.hpp"

namespace kr_audio {

namespace {

using kr_rt::RecvError;

// Everything the speakers thread owns: the marker and every call to the sound server for the
// mute go through it alone, so neither needs a lock.
class SpeakersThread {
 public:
  SpeakersThread(MuteReceiver rx, std::filesystem::path marker,
                 std::shared_ptr<kr_sys::SoundDevices> devices,
                 std::shared_ptr<SpeakerMute::Cells> cells, MuteWaits waits)
      : rx_(std::move(rx)),
        marker_(std::move(marker)),
        devices_(std::move(devices)),
        cells_(std::move(cells)),
        waits_(std::move(waits)) {}

  void run() {
    retries_ = kRestoreTries;
    // A korvaned that ended without tidying up (a crash) left its virtual microphone, which no
    // other computer lends a microphone to now.
    devices_->remove_virtual_microphone();
    restore(true);
    cells_->pending.fetch_sub(1);
    for (;;) {
      auto got = next();
      if (!got) return;
      handle(*got);
    }
  }

 private:
  // The next message; none once every sender is gone. While a restore waits to be tried
  // again, it is tried each time the wait runs out.
  std::optional<MuteMessage> next() {
    for (;;) {
      if (depth_ == 0 && retries_ > 0) {
        auto r = waits_.wait(rx_, waits_.retry_every);
        if (r) return *r;
        if (r.error() == RecvError::closed) return std::nullopt;
        restore();
        continue;
      }
      return rx_.recv();
    }
  }

  void handle(MuteMessage m) {
    if (m == MuteMessage::Started) {
      if (depth_ == 0) {
        mute();
        depth_ = 1;
      } else {
        ++depth_;
      }
      cells_->pending.fetch_sub(1);
      return;
    }
    if (depth_ >= 2) {
      --depth_;
      cells_->pending.fetch_sub(1);
      return;
    }
    // The last capture stopped: one that starts again at once keeps the speakers as they are.
    auto r = waits_.wait(rx_, waits_.absorb);
    if (r && *r == MuteMessage::Started) {
      depth_ = 1;
      cells_->pending.fetch_sub(2);
      return;
    }
    end_sending();
    if (r) handle(*r);
  }

  void end_sending() {
    retries_ = kRestoreTries;
    restore();
    depth_ = 0;
    cells_->pending.fetch_sub(1);
  }

  // Writes the list; an empty one removes the marker, and with it the send sink.
  std::error_code write_ids(const std::vector<std::string>& ids) {
    auto ec = write_marker(ids, marker_);
    if (ids.empty()) devices_->remove_send_sink();
    return ec;
  }

  void warn_unwritten(const std::error_code& ec) {
    kr_rt::log::warn(kMuteLogTarget, fmt::format("sound: {} could not be written: {}",
                                                 marker_.string(), ec.message()));
  }

  void mute() {
    retries_ = 0;
    if (auto failed = mute_step()) {
      kr_rt::log::warn(
          kMuteLogTarget,
          fmt::format("sound: this computer's speakers keep playing while its sound is sent: {}",
                      *failed));
    }
  }

  // Mutes the default output; the failure's text when it could not.
  std::optional<std::string> mute_step() {
    auto ids = read_marker(marker_);
    auto found = devices_->default_output_id();
    if (!found) return std::move(found.error().text);
    const std::string id = std::move(*found);
    if (id.find_first_of("\r\n") != std::string::npos) {
      return fmt::format("the sound server names no default output that can be written down ({})",
                         kr_core::debug_text(id));
    }
    auto state = devices_->get_mute(id);
    if (!state) return std::move(state.error().text);
    if (*state != kr_sys::MuteState::NotMuted) {
      kr_rt::log::info(kMuteLogTarget, "sound: this computer's speakers were muted already");
      return std::nullopt;
    }
    std::erase(ids, id);
    ids.push_back(id);
    // Never muted before the marker names them, so that a crash always leaves a way back.
    if (auto ec = write_marker(ids, marker_)) {
      return fmt::format("the speakers could not be written down in {}, so they are not muted: {}",
                         marker_.string(), ec.message());
    }
    auto set = devices_->set_mute(id, true);
    if (set) {
      cells_->muted.store(true);
      kr_rt::log::info(kMuteLogTarget,
                       "sound: this computer's speakers are muted while its sound is sent");
      return std::nullopt;
    }
    std::erase(ids, id);
    if (auto ec = write_ids(ids)) warn_unwritten(ec);
    cells_->muted.store(!ids.empty());
    return std::move(set.error().text);
  }

  // Unmutes what the marker lists. At the start (`repair`) an empty marker also takes away a
  // send sink that an earlier korvaned left; later the user's own choice of it stays.
  void restore(bool repair = false) {
    auto ids = read_marker(marker_);
    if (ids.empty()) {
      (void)remove_if_present(marker_);
      if (repair) devices_->remove_send_sink();
      cells_->muted.store(false);
      retries_ = 0;
      return;
    }
    std::vector<std::string> kept;
    std::optional<std::string> failure;
    auto keep = [&](const std::string& id, std::string why) {
      kept.push_back(id);
      if (!failure) failure = std::move(why);
    };
    for (const auto& id : ids) {
      auto state = devices_->get_mute(id);
      if (!state) {
        keep(id, std::move(state.error().text));
        continue;
      }
      switch (*state) {
        case kr_sys::MuteState::Gone:
          kr_rt::log::info(
              kMuteLogTarget,
              fmt::format("sound: the output korvane muted is not there any more ({})", id));
          break;
        case kr_sys::MuteState::NotMuted:
          // One that the send sink was taken off for is still to be made the default again.
          if (!left_.contains(id)) {
            kr_rt::log::info(kMuteLogTarget,
                             "sound: this computer's speakers were unmuted while its sound was "
                             "sent; left as they are");
            break;
          }
          [[fallthrough]];
        case kr_sys::MuteState::Muted:
          if (auto set = devices_->set_mute(id, false); !set) {
            keep(id, std::move(set.error().text));
          } else {
            kr_rt::log::info(kMuteLogTarget, "sound: this computer's speakers play again");
          }
          break;
      }
    }
    if (auto ec = write_ids(kept)) warn_unwritten(ec);
    cells_->muted.store(!kept.empty());
    // An output not made the default again must not leave the send sink playing nothing for
    // every program meanwhile; it stays listed for the tries to come.
    left_.clear();
    if (!kept.empty()) {
      devices_->leave_send_sink(kept.back());
      left_.insert(kept.begin(), kept.end());
    }
    if (!failure) {
      retries_ = 0;
      return;
    }
    retries_ = std::max(0, retries_ - 1);
    if (retries_ > 0) {
      kr_rt::log::debug(
          kMuteLogTarget,
          fmt::format("sound: the speakers not unmuted yet ({}); trying again", *failure));
    } else {
      kr_rt::log::warn(kMuteLogTarget,
                       fmt::format("sound: this computer's speakers could not be unmuted ({}); "
                                   "they are written down in {}, and unmuted when korvaned next "
                                   "starts or next sends this computer's sound",
                                   *failure, marker_.string()));
    }
  }

  MuteReceiver rx_;
  std::filesystem::path marker_;
  std::shared_ptr<kr_sys::SoundDevices> devices_;
  std::shared_ptr<SpeakerMute::Cells> cells_;
  MuteWaits waits_;
  int depth_ = 0;
  int retries_ = 0;
  // The outputs still listed when the send sink was last taken off the default without them.
  std::set<std::string> left_;
};

}  // namespace

std::shared_ptr<SpeakerMute> SpeakerMute::start(const std::filesystem::path& data_folder,
                                                std::shared_ptr<kr_sys::SoundDevices> devices,
                                                MuteWaits waits) {
  const auto marker = data_folder / kMuteMarkerName;
  auto cells = std::make_shared<Cells>();
  cells->muted.store(!read_marker(marker).empty());
  cells->pending.store(1);
  auto [tx, rx] = kr_rt::make_unbounded_queue<MuteMessage>();
  auto thread = std::make_shared<SpeakersThread>(std::move(rx), marker, std::move(devices), cells,
                                                 std::move(waits));
  auto spawned = kr_rt::spawn_named("korvane speakers", [thread] { thread->run(); });
  if (!spawned) {
    kr_rt::log::warn(kMuteLogTarget, fmt::format("sound: no thread for the speakers' mute: {}",
                                                 spawned.error().detail()));
    cells->pending.store(0);
  } else {
    spawned->detach();
  }
  return std::make_shared<SpeakerMute>(std::move(tx), std::move(cells));
}

void SpeakerMute::tell(MuteMessage message) {
  cells_->pending.fetch_add(1);
  if (!tx_.send(message)) cells_->pending.fetch_sub(1);
}

}  // namespace kr_audio
