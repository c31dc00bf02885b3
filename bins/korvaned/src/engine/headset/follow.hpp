#pragma once
// The steps that decide where the Bluetooth headset goes as the keyboard moves: a plain state
// machine on the engine's follow record, fed the keyboard situation and the clock, giving back
// what the engine carries out.

#include "engine/ports/headset.hpp"

namespace korvaned::engine::headset {

class Follow final : public HeadsetFollowSteps {
 public:
  HeadsetOutputs on_event(HeadsetFollow& follow, std::uint8_t kind,
                          const kr_core::Result<std::string, std::string>& result,
                          const HeadsetContext& context) override;
  // The engine handles the headset messages itself: this decides again.
  HeadsetOutputs on_peer_message(HeadsetFollow& follow, const HeadsetContext& context) override;
  HeadsetOutputs step(HeadsetFollow& follow, const HeadsetContext& context) override;
  HeadsetOutputs reset(HeadsetFollow& follow, const HeadsetContext& context) override;
  std::optional<std::string> describe(
      const HeadsetFollow& follow,
      const std::function<std::string(const kr_core::id::SeatId&)>& seat_name) const override;
};

}  // namespace korvaned::engine::headset
