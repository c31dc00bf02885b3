#include "kr_core/gate/route_ended.hpp"

#include <stdexcept>

namespace kr_core::gate {

RouteEnded::RouteEnded(Code code) : code_(code) {
  if (carries_text(code) || carries_seat(code)) {
    throw std::logic_error("this route end needs its text or seat");
  }
}

RouteEnded::RouteEnded(Code code, std::string text) : code_(code), text_(std::move(text)) {
  if (!carries_text(code)) throw std::logic_error("this route end carries no text");
}

RouteEnded::RouteEnded(Code code, id::SeatId seat) : code_(code), seat_(seat) {
  if (!carries_seat(code)) throw std::logic_error("this route end carries no seat");
}

bool RouteEnded::operator==(const RouteEnded& other) const {
  if (code_ != other.code_) return false;
  if (carries_text(code_)) return text_ == other.text_;
  if (carries_seat(code_)) return seat_ == other.seat_;
  return true;
}

std::string RouteEnded::message() const {
  switch (code_) {
    case Code::AsAsked:
      return "as asked";
    case Code::PanicChord:
      return "by the panic chord";
    case Code::PeerSilent:
      return "because the other computer stopped answering";
    case Code::PeerRestarted:
      return "because Korvane on the other computer restarted";
    case Code::Stalled:
      return "because korvaned stalled; its log may say why";
    case Code::CaptureStopped:
      return "because keyboard capture stopped: " + text_;
    case Code::ScreenLocked:
      return "because this computer locked its screen: what is typed now goes to its lock "
             "screen, never to the other computer";
    case Code::PictureCeiling:
      return "after 30 seconds without the picture coming back";
    case Code::StepFailed:
      return "because a step of the move failed";
    case Code::PeerPanic:
      return "by the panic chord on the other computer";
    case Code::PeerStopping:
      return "because the other computer is going to sleep or stopping";
    case Code::PeerLocked:
      return "because the other computer shows its lock screen or a prompt where no program can "
             "type";
    case Code::PeerPaused:
      return "because the other computer took no key for a second";
    case Code::KeyNotSent:
      return "because a key could not be sent to the other computer: " + text_;
    case Code::GoingToSleep:
      return "because this computer is going to sleep";
    case Code::Slept:
      return "because this computer slept";
  }
  return {};
}

}  // namespace kr_core::gate
