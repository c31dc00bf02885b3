#include "kr_link/discovery/responder_event.hpp"

namespace kr_link::discovery {

namespace {

const char* kind_name(ResponderEvent::Kind k) {
  switch (k) {
    case ResponderEvent::Kind::error:
      return "error";
    case ResponderEvent::Kind::interface_added:
      return "interface_added";
    case ResponderEvent::Kind::interface_removed:
      return "interface_removed";
    case ResponderEvent::Kind::address_added:
      return "address_added";
    case ResponderEvent::Kind::address_removed:
      return "address_removed";
    case ResponderEvent::Kind::message_sent:
      return "message_sent";
  }
  return "unknown";
}

}  // namespace

std::string describe(const ResponderEvent& event) {
  std::string out = "ResponderEvent { kind: ";
  out += kind_name(event.kind);
  out += ", detail: \"";
  for (char c : event.detail) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out += "\" }";
  return out;
}

}  // namespace kr_link::discovery
