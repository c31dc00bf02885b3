#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "kr_core/gate/phase.hpp"

namespace aimed_seat_test {
namespace {

using namespace kr_core::gate;
using kr_core::id::SeatId;

SeatId seat(std::uint8_t n) {
  SeatId::Bytes bytes{};
  bytes[0] = n;
  return SeatId(bytes);
}

Move move_to(std::uint8_t n) {
  Move m;
  m.seat = seat(n);
  return m;
}

TEST(AimedSeat, IsTheMovesSeatFromTheAskOnAndTheReturningSeatWhileComingHome) {
  phase::Returning returning;
  returning.seat = seat(9);
  returning.queued = move_to(8);  // a move asked for while coming home aims nowhere yet
  phase::Returning returning_without_seat;
  returning_without_seat.queued = move_to(8);

  struct Row {
    GatePhase phase;
    std::optional<SeatId> aimed;
  };
  const std::vector<Row> rows = {
      {phase::Idle{}, std::nullopt},
      {phase::CheckingKeys{move_to(1)}, std::nullopt},
      {phase::AwaitingReady{move_to(2)}, seat(2)},
      {phase::StartingCapture{move_to(3)}, seat(3)},
      {phase::WritingMonitor{move_to(4)}, seat(4)},
      {phase::Settling{move_to(5)}, seat(5)},
      {phase::Activating{move_to(6)}, seat(6)},
      {phase::Forwarding{move_to(7)}, seat(7)},
      {phase::Reconnecting{move_to(10)}, seat(10)},
      {returning, seat(9)},
      {returning_without_seat, std::nullopt},
  };
  std::set<std::size_t> phases;
  for (const Row& row : rows) {
    EXPECT_EQ(aimed_seat(row.phase), row.aimed) << "phase " << row.phase.index();
    phases.insert(row.phase.index());
  }
  EXPECT_EQ(phases.size(), std::variant_size_v<GatePhase>) << "every phase has a row";
}

}  // namespace
}  // namespace aimed_seat_test
