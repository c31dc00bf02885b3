#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ports/sound.hpp"
#include "engine/seat_entry.hpp"
#include "kr_api/said.hpp"
#include "kr_core/id.hpp"
#include "kr_core/listen.hpp"
#include "kr_core/msg/control_message.hpp"
#include "kr_link/link.hpp"
#include "kr_rt/clock.hpp"

namespace korvaned::engine::sound {

using kr_core::id::SeatId;

// A sound device missing this long fails the route.
inline constexpr std::uint64_t kNoDeviceMs = 5000;
// A sound alone whose listener was not heard from this long ends.
inline constexpr std::uint64_t kSilentListenerMs = 10000;
inline constexpr std::uint64_t kSilentListenerS = kSilentListenerMs / 1000;
// A failure after playing this long starts the count afresh.
inline constexpr std::uint64_t kFreshAfterMs = 60000;
// Asking again waits 5 s, doubling, at most this long.
inline constexpr std::uint64_t kFirstRetryS = 5;
inline constexpr std::uint64_t kLastRetryS = 60;
inline constexpr std::uint32_t kDoublings = 4;
// This many failures in a row for one reason stop the asking.
inline constexpr std::uint32_t kGiveUpSame = 3;
// While the sound follows the last input, peers are asked this often, and the idle watcher
// keeps sampling this long after each question.
inline constexpr std::uint64_t kActivityAskMs = 500;
inline constexpr std::uint64_t kKeepSamplingMs = 2000;
// An answer counts this long after its question; answers go at most this often; a last use
// further back than this is not known.
inline constexpr std::uint64_t kIdleAnswerMs = 2000;
inline constexpr std::uint64_t kIdleAnswerSpacingMs = 250;
inline constexpr std::uint32_t kMaxIdleMs = 86'400'000;
// A computer used this much later than the chosen one takes the sound.
inline constexpr std::uint64_t kTakeOverMs = 1000;
// The longest detail an AudioState carries.
inline constexpr std::size_t kDetailLimit = 200;

// The replies of AudioState.
enum class Reply : std::uint8_t {
  Comes = 1,
  NotSent = 2,
  PlaysOwn = 3,
  CannotCapture = 4,
  Elsewhere = 5
};

// Where the desk listens, as resolved each step.
struct ListenWhere {
  enum class Kind : std::uint8_t { Nowhere, Own, Bluetooth, Seat };
  Kind kind = Kind::Nowhere;
  std::string name;  // for Seat

  bool operator==(const ListenWhere&) const = default;
  bool is_seat(std::string_view n) const { return kind == Kind::Seat && name == n; }
  // Whether sound goes with a switch: the desk listens on a computer, a named one or wherever
  // the keyboard is.
  bool travels() const { return kind == Kind::Seat || kind == Kind::Nowhere; }
};

// The sentence that says where the desk listens and where the microphone goes.
std::string listen_text(const ListenWhere& where, bool mic);

enum class SoundRole : std::uint8_t { Listener, Source };

struct SoundStatus {
  enum class Kind : std::uint8_t { Asking, Playing, PlaysOwn, Elsewhere, Off, Failed };
  Kind kind = Kind::Asking;
  // Off and Failed: the sentence; Playing: the microphone's text; PlaysOwn, Elsewhere: a name.
  std::string text;
  std::optional<kr_api::Said> notice;

  static SoundStatus asking() { return {Kind::Asking, {}, std::nullopt}; }
  static SoundStatus playing(std::optional<kr_api::Said> mic_notice = std::nullopt,
                             std::string mic_text = {}) {
    return {Kind::Playing, std::move(mic_text), std::move(mic_notice)};
  }
  static SoundStatus plays_own(std::string name) { return {Kind::PlaysOwn, std::move(name), {}}; }
  static SoundStatus elsewhere(std::string name) { return {Kind::Elsewhere, std::move(name), {}}; }
  static SoundStatus off(std::string text, kr_api::Said said) {
    return {Kind::Off, std::move(text), std::move(said)};
  }
  static SoundStatus failed(std::string text, kr_api::Said said) {
    return {Kind::Failed, std::move(text), std::move(said)};
  }
  std::string_view notice_code() const {
    return notice ? std::string_view(notice->code) : std::string_view();
  }
};

enum class RetryKind : std::uint8_t { None, At, GivenUp };

struct SoundRoute {
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> no_device_since;
  std::optional<std::uint64_t> heard_at;
  RetryKind retry = RetryKind::None;
  std::uint64_t retry_at = 0;
  std::string name;
  std::optional<kr_core::id::SeatName> seat_name;
  std::optional<std::string> mic_told;
  SoundStatus status;
  SeatId peer;
  std::uint64_t epoch = 0;
  std::unique_ptr<CaptureStream> capture;
  std::unique_ptr<PlaybackSink> playback;
  SoundRole role = SoundRole::Listener;
  bool alone = false;
  bool mic_wanted = false;
  bool mic_capturable = false;

  static SoundRoute make(SoundRole role, bool alone, SeatId peer, std::string name,
                         std::uint64_t epoch, SoundStatus status);
};

// Failures of the routes to one peer, kept across routes to space out asking again.
struct SoundFailures {
  std::string reason;
  SeatId peer;
  bool alone = false;
  std::uint64_t epoch = 0;
  std::uint32_t count = 0;
  std::uint32_t same = 0;
};

// What the sound routing asks of the rest of the engine.
class SoundOutlets {
 public:
  virtual ~SoundOutlets() = default;
  // Sends a control message; the error's text when it could not go.
  virtual std::optional<std::string> send(const SeatId& to,
                                          const kr_core::msg::ControlMessage& message) = 0;
  virtual std::string seat_name(const SeatId& seat) = 0;
  // Notes a passing problem.
  virtual void post(std::string sentence, kr_api::Said said, std::optional<SeatId> seat,
                    std::uint64_t now) = 0;
  // The connected computer's Hello, or nullptr when it is not connected.
  virtual const SeatEntry* connected_entry(const SeatId& seat) const = 0;
  // Whether the paired computer may have this computer's sound.
  virtual bool sound_granted(const SeatId& seat) const = 0;
  // The computers connected now.
  virtual std::vector<SeatId> connected_seats() const = 0;
  // The paired computer of that name.
  virtual std::optional<SeatId> seat_named(std::string_view name) const = 0;
  // The next epoch of this computer's epoch counter, which then grows by one.
  virtual std::uint64_t take_epoch() = 0;
};

// What the engine's state says to the sound at each step.
struct SoundContext {
  struct Guest {
    SeatId seat;
    std::uint64_t epoch = 0;
    bool brings_input = false;
  };
  struct Aim {
    SeatId target;
    std::uint64_t generation = 0;
    // The move's travel choice, when it names this target.
    std::optional<bool> travel_sound;
    std::optional<bool> travel_mic;
  };
  std::uint64_t now = 0;
  ListenWhere listen;
  std::optional<Aim> aim;
  bool gate_home = true;
  std::optional<Guest> guest;
  bool mic_setting = false;
  // The sound follows the computer used last.
  bool follows_last_input = false;
  std::uint8_t playout_mode = 0;
  bool game = false;
};

// The sound-alone request: the computer whose sound is wanted here without a route.
struct AloneRequest {
  bool mic = false;
  SeatId seat;
};

// The last InUse accepted from a computer.
struct InUseRecord {
  bool mic = false;
  SeatId seat;
  std::uint64_t seq = 0;
};

}  // namespace korvaned::engine::sound
