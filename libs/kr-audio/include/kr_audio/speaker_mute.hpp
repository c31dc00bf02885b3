#pragma once
// This computer's speakers muted while its own sound is sent: one thread, "korvane speakers",
// mutes the default output when a capture of this computer's sound starts and unmutes it when
// the last one stops, writing every output it mutes down in the marker first, so that the next
// start of korvaned unmutes what a stop or a crash left muted.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "kr_rt/queue.hpp"
#include "kr_sys/sound.hpp"

namespace kr_audio {

enum class MuteMessage : std::uint8_t { Started = 0, Stopped = 1 };

using MuteReceiver = kr_rt::Receiver<MuteMessage>;

// How the speakers thread waits: a restore that failed is tried again every `retry_every`
// while nothing is sent, and a stop followed by a start within `absorb` leaves the speakers
// as they are. `wait` waits at most a limit for the next message (tests pass their own clock).
struct MuteWaits {
  std::chrono::milliseconds retry_every{3'000};
  std::chrono::milliseconds absorb{100};
  std::function<MuteReceiver::RecvResult(MuteReceiver&, std::chrono::milliseconds)> wait =
      [](MuteReceiver& rx, std::chrono::milliseconds limit) { return rx.recv_for(limit); };
};

// Restore tries before the speakers are left to the next start or the next sending.
inline constexpr int kRestoreTries = 10;

class SpeakerMute {
 public:
  // Starts the speakers thread, which first unmutes whatever the marker in `data_folder`
  // lists and takes away a virtual microphone left over. When no thread can start, the handle
  // still answers and every `tell` is dropped.
  static std::shared_ptr<SpeakerMute> start(const std::filesystem::path& data_folder,
                                            std::shared_ptr<kr_sys::SoundDevices> devices,
                                            MuteWaits waits = {});

  // Never waits.
  void tell(MuteMessage message);
  // True from a `tell` (and from the start's repair) until the thread has carried it out.
  bool mute_pending() const { return cells_->pending.load() != 0; }
  std::uint64_t pending() const { return cells_->pending.load(); }
  // True while an output korvaned muted is listed in the marker.
  bool speakers_muted() const { return cells_->muted.load(); }

  struct Cells {
    std::atomic<std::uint64_t> pending{0};
    std::atomic<bool> muted{false};
  };

  SpeakerMute(kr_rt::Sender<MuteMessage> tx, std::shared_ptr<Cells> cells)
      : tx_(std::move(tx)), cells_(std::move(cells)) {}

 private:
  kr_rt::Sender<MuteMessage> tx_;
  std::shared_ptr<Cells> cells_;
};

}  // namespace kr_audio
