#include "kr_core/gate/move_failed.hpp"

#include <array>

namespace kr_core::gate {

std::string_view refusal_sentence(std::uint8_t reason) {
  static constexpr std::array<std::string_view, 9> kSentences = {
      "it refused for a reason this version does not know; update both",
      "it has not allowed this seat to type on it; pair again or allow input there",
      "its panic chord was pressed, which keeps this computer out for a while; the picture, "
      "keyboard and mouse stay here, and nothing gets in before it is over",
      "it is busy with another move; try again",
      "it is sending its own keyboard elsewhere; bring that home first",
      "its own keyboard just came home after a route failed, and its keys are held back until "
      "nobody types there for a moment; try again then",
      "it cannot type into its own system; see its log for the missing permission",
      "it was not ready for this move; try again",
      "it does not know a device this seat moves with it, being an older version; install the "
      "same korvane version on both",
  };
  return kSentences[reason < kSentences.size() ? reason : 0];
}

std::string MoveFailed::message() const {
  switch (kind_) {
    case Kind::Busy:
      return "another move is under way; wait for it to finish";
    case Kind::KeysHeld:
      return "a key or mouse button stayed held; let go of every key, then press the chord again";
    case Kind::Offline:
      return "that computer is not connected; is korvaned running there?";
    case Kind::NoAnswer:
      return "that computer did not answer in time; check its log";
    case Kind::Refused: {
      std::string out(refusal_sentence(reason_));
      if (!text_.empty()) out += " (" + text_ + ")";
      return out;
    }
    case Kind::CaptureFailed:
      return "this computer could not capture its keyboard: " + text_;
    case Kind::MonitorNotSent:
      return "the monitor switch could not be sent, so nothing moved; check the monitor setup";
    case Kind::LinkLost:
      return "the link dropped during the move; nothing was left behind";
    case Kind::GaveUp:
      switch (reason_) {
        case 4:
          return "the panic chord was pressed on that computer, which keeps this one out for 1 "
                 "minute; the picture, keyboard and mouse stay here";
        case 5:
          return "that computer is going to sleep or stopping, so the move was given up";
        case 6:
          return "that computer shows its lock screen or a prompt where no program can type";
        default:
          return "that computer gave the move up; its log says why";
      }
    case Kind::Slept:
      return "this computer went to sleep or woke from it, so the move was given up";
  }
  return {};
}

}  // namespace kr_core::gate
