#pragma once

// Notices from the login manager: sleep, wake, shutdown and the session's lock state, with
// delay inhibitors that hold a sleep or shutdown back until they are released.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "kr_core/result.hpp"
#include "kr_sys/session_lock.hpp"

namespace kr_sys {

enum class SessionNoticeKind {
  PrepareForSleep,     // `starting` true before a sleep, false after the wake
  PrepareForShutdown,  // `starting` true before a logout or shutdown, false when called off
  Lock,                // the session was asked to lock
  Unlock,              // the session was asked to unlock
  LockedHint,          // the session shows as locked (`starting`) or unlocked
};

struct SessionNotice {
  SessionNoticeKind kind;
  bool starting = false;
};

// Held while korvaned keeps a sleep or shutdown waiting; destroying it lets the system go on.
class Inhibitor {
 public:
  virtual ~Inhibitor() = default;
};

class SessionNotices {
 public:
  virtual ~SessionNotices() = default;
  // A delay inhibitor for `what` ("sleep" or "shutdown"); the error is a sentence for people.
  virtual kr_core::Result<std::unique_ptr<Inhibitor>, std::string> inhibit(
      const std::string& what, const std::string& who, const std::string& why) = 0;
  // The next notice within `timeout`: none when none came; an error when the connection
  // ended.
  virtual kr_core::Result<std::optional<SessionNotice>, std::string> next(
      std::chrono::milliseconds timeout) = 0;
};

// The login manager on the system bus, on a connection of its own, watching this process's
// session: the one of XDG_SESSION_ID, else the one of this process.
kr_core::Result<std::unique_ptr<SessionNotices>, std::string> open_session_notices();

// The session lock through the login manager, for the same session.
kr_core::Result<std::unique_ptr<SessionLock>, std::string> open_logind_session_lock();

}  // namespace kr_sys
