#pragma once

// The task side of mDNS discovery: what the responder's browser reports becomes the computers
// found here, kept for pairing and handed to the found-computer dial gate; the responder's own
// reports are logged.

#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <variant>

#include "kr_link/discovery/browser_core.hpp"
#include "kr_link/discovery/found_service.hpp"
#include "kr_link/discovery/responder_event.hpp"
#include "kr_rt/queue.hpp"

namespace kr_link::discovery {

// What one resolution means: nothing (this computer's own instance), forget the instance
// (another version, or no address worth dialing), or a found computer.
struct IgnoreInstance {
  bool operator==(const IgnoreInstance&) const = default;
};
struct ForgetInstance {
  std::string fullname;
  bool operator==(const ForgetInstance&) const = default;
};
using Resolution = std::variant<IgnoreInstance, ForgetInstance, FoundService>;

// Judges one resolved instance; `own_fullname` is this computer's service full name.
Resolution judge_resolved(const std::string& own_fullname, const ServiceResolved& resolved);

// Applies one browse event to `found` and passes found computers to `gate` (dropped when the
// gate is gone).
void take_browse_event(const std::string& own_fullname, const BrowseEvent& event,
                       FoundServices& found, kr_rt::Sender<FoundService>& gate);

// Runs until the browse channel closes; then `gate` is dropped, which closes the gate's queue.
asio::awaitable<void> browse_task(std::string own_fullname, kr_rt::Receiver<BrowseEvent> events,
                                  std::shared_ptr<FoundServices> found,
                                  kr_rt::Sender<FoundService> gate);

// Logs one report of the responder: an error at WARN, anything else at DEBUG.
void log_responder_event(const ResponderEvent& event);

// Runs until the responder's event channel closes.
asio::awaitable<void> responder_events(kr_rt::Receiver<ResponderEvent> events);

}  // namespace kr_link::discovery
