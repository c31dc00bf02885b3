#pragma once

#include <string>

namespace kr_link::discovery {

// A report of the mDNS responder about its own work, for its event channel.
struct ResponderEvent {
  enum class Kind {
    error,              // something failed; `detail` says what
    interface_added,    // an interface is served from now on
    interface_removed,  // an interface is no longer served
    address_added,      // a served interface gained an address, now published
    address_removed,    // a served interface lost an address, withdrawn
    message_sent,       // an announcement, answer or query went out
  };
  Kind kind;
  std::string detail;
  bool operator==(const ResponderEvent&) const = default;
};

// The field-by-field form for logs: "ResponderEvent { kind: error, detail: \"...\" }".
std::string describe(const ResponderEvent& event);

}  // namespace kr_link::discovery
