#include "kr_link/quic/close_code.hpp"

namespace kr_link::quic {

std::string peer_close_reason(std::uint64_t code) {
  switch (code) {
    case code_of(CloseCode::ShuttingDown):
      return "it closed its link: it is shutting down or restarting";
    case code_of(CloseCode::NotPaired):
      return "it no longer pairs with this computer";
    case code_of(CloseCode::TakenOver):
      return "another connection between the two computers took over";
    case code_of(CloseCode::ProtocolBroken):
      return "it found this computer breaking the protocol";
    case code_of(CloseCode::OtherVersion):
      return "it speaks another version of the protocol";
    case code_of(CloseCode::NoHello):
      return "it heard no Hello from this computer in time";
    case code_of(CloseCode::Sleeping):
      return "it is going to sleep, and dials again when it wakes";
    default:
      return "it closed the connection with code " + std::to_string(code);
  }
}

}  // namespace kr_link::quic
