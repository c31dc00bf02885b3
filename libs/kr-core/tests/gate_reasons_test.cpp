#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kr_core/gate/move_failed.hpp"
#include "kr_core/gate/route_ended.hpp"

namespace {

using namespace kr_core::gate;
using kr_core::id::SeatId;
using Code = RouteEnded::Code;

SeatId seat(std::uint8_t n) {
  SeatId::Bytes bytes{};
  bytes[0] = n;
  return SeatId(bytes);
}

TEST(MoveFailed, Sentences) {
  const std::pair<MoveFailed, std::string> cases[] = {
      {MoveFailed::busy(), "another move is under way; wait for it to finish"},
      {MoveFailed::keys_held(),
       "a key or mouse button stayed held; let go of every key, then press the chord again"},
      {MoveFailed::offline(), "that computer is not connected; is korvaned running there?"},
      {MoveFailed::no_answer(), "that computer did not answer in time; check its log"},
      {MoveFailed::refused(3, ""), "it is busy with another move; try again"},
      {MoveFailed::refused(3, "x"), "it is busy with another move; try again (x)"},
      {MoveFailed::refused(0, ""),
       "it refused for a reason this version does not know; update both"},
      {MoveFailed::refused(200, ""),
       "it refused for a reason this version does not know; update both"},
      {MoveFailed::refused(8, ""),
       "it does not know a device this seat moves with it, being an older version; install the "
       "same korvane version on both"},
      {MoveFailed::capture_failed("no permission"),
       "this computer could not capture its keyboard: no permission"},
      {MoveFailed::monitor_not_sent(),
       "the monitor switch could not be sent, so nothing moved; check the monitor setup"},
      {MoveFailed::link_lost(), "the link dropped during the move; nothing was left behind"},
      {MoveFailed::gave_up(4),
       "the panic chord was pressed on that computer, which keeps this one out for 1 minute; "
       "the picture, keyboard and mouse stay here"},
      {MoveFailed::gave_up(5),
       "that computer is going to sleep or stopping, so the move was given up"},
      {MoveFailed::gave_up(6),
       "that computer shows its lock screen or a prompt where no program can type"},
      {MoveFailed::gave_up(1), "that computer gave the move up; its log says why"},
      {MoveFailed::gave_up(2), "that computer gave the move up; its log says why"},
      {MoveFailed::slept(),
       "this computer went to sleep or woke from it, so the move was given up"},
  };
  for (const auto& [failed, text] : cases) {
    EXPECT_EQ(failed.message(), text);
    EXPECT_EQ(fmt::format("{}", failed), text);
  }
}

TEST(RouteEnded, Sentences) {
  const std::pair<RouteEnded, std::string> cases[] = {
      {RouteEnded(Code::AsAsked), "as asked"},
      {RouteEnded(Code::PanicChord), "by the panic chord"},
      {RouteEnded(Code::PeerSilent), "because the other computer stopped answering"},
      {RouteEnded(Code::PeerRestarted, seat(1)), "because Korvane on the other computer restarted"},
      {RouteEnded(Code::Stalled), "because korvaned stalled; its log may say why"},
      {RouteEnded(Code::CaptureStopped, "hook removed"),
       "because keyboard capture stopped: hook removed"},
      {RouteEnded(Code::ScreenLocked),
       "because this computer locked its screen: what is typed now goes to its lock screen, "
       "never to the other computer"},
      {RouteEnded(Code::PictureCeiling), "after 30 seconds without the picture coming back"},
      {RouteEnded(Code::StepFailed), "because a step of the move failed"},
      {RouteEnded(Code::PeerPanic), "by the panic chord on the other computer"},
      {RouteEnded(Code::PeerStopping), "because the other computer is going to sleep or stopping"},
      {RouteEnded(Code::PeerLocked, seat(1)),
       "because the other computer shows its lock screen or a prompt where no program can type"},
      {RouteEnded(Code::PeerPaused, seat(1)),
       "because the other computer took no key for a second"},
      {RouteEnded(Code::KeyNotSent, "queue full"),
       "because a key could not be sent to the other computer: queue full"},
      {RouteEnded(Code::GoingToSleep), "because this computer is going to sleep"},
      {RouteEnded(Code::Slept), "because this computer slept"},
  };
  for (const auto& [ended, text] : cases) {
    EXPECT_EQ(ended.message(), text);
    EXPECT_EQ(fmt::format("{}", ended), text);
  }
}

TEST(RouteEnded, EqualityComparesOnlyTheCarriedPayload) {
  EXPECT_EQ(RouteEnded(Code::PeerLocked, seat(1)), RouteEnded(Code::PeerLocked, seat(1)));
  EXPECT_NE(RouteEnded(Code::PeerLocked, seat(1)), RouteEnded(Code::PeerLocked, seat(2)));
  EXPECT_NE(RouteEnded(Code::PeerLocked, seat(1)), RouteEnded(Code::PeerPaused, seat(1)));
  EXPECT_EQ(RouteEnded(Code::KeyNotSent, "a"), RouteEnded(Code::KeyNotSent, "a"));
  EXPECT_NE(RouteEnded(Code::KeyNotSent, "a"), RouteEnded(Code::KeyNotSent, "b"));
  EXPECT_NE(RouteEnded(Code::KeyNotSent, "a"), RouteEnded(Code::CaptureStopped, "a"));
  EXPECT_EQ(RouteEnded(Code::Slept), RouteEnded(Code::Slept));
}

TEST(RouteEnded, PayloadMustFitTheCode) {
  EXPECT_THROW(RouteEnded{Code::PeerLocked}, std::logic_error);
  EXPECT_THROW(RouteEnded(Code::AsAsked, "x"), std::logic_error);
  EXPECT_THROW(RouteEnded(Code::KeyNotSent, seat(1)), std::logic_error);
}

}  // namespace
