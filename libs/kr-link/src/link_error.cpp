#include "kr_link/link_error.hpp"

namespace kr_link {

std::string LinkError::message() const {
  switch (kind) {
    case Kind::NotConnected:
      return seat.fingerprint() + " is not connected";
    case Kind::NotPaired:
      return seat.fingerprint() + " is not paired with this computer";
    case Kind::PortInUse:
      return "UDP port " + std::to_string(port) +
             " is in use by another program: stop it, or set another port in korvaned.toml "
             "under [link]";
    case Kind::NotAnAddress:
      return text +
             " is not an address: give it as host:port, as `korvane status` shows on that "
             "computer";
    case Kind::NoPairingWindow:
      return "no pairing window is open here: run `korvane pair` first";
    case Kind::NotKeepingUp:
      return "the link to " + seat.fingerprint() + " is not keeping up";
    case Kind::ShuttingDown:
      return "the link is shutting down";
    case Kind::PairingUnderWay:
      return "a pairing is already under way here: wait for it to finish";
    case Kind::Message:
      return text;
    case Kind::NotBuilt:
      return std::string(what) + " is not built yet in this version of korvane (work package " +
             std::string(package) + ")";
  }
  return text;
}

}  // namespace kr_link
