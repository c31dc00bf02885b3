#include "daemon/capture_start.hpp"

#include "kr_rt/log.hpp"

namespace korvaned::daemon {

namespace {

constexpr const char* kMotionVariable = "KORVANE_WINDOWS_MOTION";

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

MotionChoice motion_choice(const std::optional<std::string>& value) {
  if (!value) return {};
  const std::string v = ascii_lower(*value);
  if (v == "hook") return {true, std::nullopt};
  if (v == "raw") return {};
  return {false, std::string(kMotionVariable) + "=" + *value +
                     " means nothing to korvaned: use raw or hook; using raw"};
}

CaptureSide start_capture(const kr_core::chord::Bindings& chords,
                          const std::optional<std::string>& motion) {
  auto [tx, rx] = kr_rt::make_queue<kr_input::CaptureEvent>(kr_input::kCaptureQueueCapacity);
  kr_input::InputShared shared = kr_input::InputShared::make(std::move(tx));
  const MotionChoice choice = motion_choice(motion);
  if (choice.warning) kr_rt::log::warn("korvaned::daemon", *choice.warning);
  kr_input::InputFlags::set(shared.flags->motion_hook, choice.hook);

  kr_input::StartedInput input = kr_input::start_input(kr_input::InputStart{chords, shared, {}});
  return CaptureSide{std::move(rx), std::move(shared), std::move(input)};
}

}  // namespace korvaned::daemon
