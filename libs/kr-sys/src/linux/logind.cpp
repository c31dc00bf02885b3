// The login manager (logind) on the system bus: the session lock and the sleep, shutdown and
// lock notices, each on a connection of its own.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "kr_sys/session_lock.hpp"
#include "kr_sys/session_notices.hpp"
#include "linux/system_bus.hpp"

namespace kr_sys {
namespace linux_os {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

class LogindSessionLock final : public SessionLock {
 public:
  LogindSessionLock(Bus bus, std::string path) : bus_(std::move(bus)), path_(std::move(path)) {}

  kr_core::Status<std::string> lock_workstation() override {
    BusError error;
    const int r = sd_bus_call_method(bus_.get(), kLogind, path_.c_str(), kSession, "Lock",
                                     error.get(), nullptr, "");
    if (r < 0) return kr_core::Err{"logind did not lock this computer: " + error.text(r)};
    return kr_core::Unit{};
  }

  SessionLockState session_locked() override {
    BusError error;
    int locked = 0;
    const int r = sd_bus_get_property_trivial(bus_.get(), kLogind, path_.c_str(), kSession,
                                              "LockedHint", error.get(), 'b', &locked);
    if (r < 0) return SessionLockState::CannotTell;
    return locked ? SessionLockState::Locked : SessionLockState::Unlocked;
  }

 private:
  Bus bus_;
  std::string path_;
};

// Closing the inhibitor's descriptor lets the system go on.
class FdInhibitor final : public Inhibitor {
 public:
  explicit FdInhibitor(int fd) : fd_(fd) {}
  FdInhibitor(const FdInhibitor&) = delete;
  FdInhibitor& operator=(const FdInhibitor&) = delete;
  ~FdInhibitor() override { ::close(fd_); }

 private:
  int fd_;
};

struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

class LogindNotices final : public SessionNotices {
 public:
  LogindNotices(Bus bus, std::string path) : bus_(std::move(bus)), path_(std::move(path)) {}

  // Subscribes to the notices and queues the lock state of now; the error names what could not
  // be watched.
  kr_core::Status<std::string> watch() {
    struct Match {
      const char* path;
      const char* interface;
      const char* member;
      sd_bus_message_handler_t handler;
    };
    const Match matches[] = {
        {kLogindPath, kManager, "PrepareForSleep", &LogindNotices::on_sleep},
        {kLogindPath, kManager, "PrepareForShutdown", &LogindNotices::on_shutdown},
        {path_.c_str(), kSession, "Lock", &LogindNotices::on_lock},
        {path_.c_str(), kSession, "Unlock", &LogindNotices::on_unlock},
        {path_.c_str(), kProperties, "PropertiesChanged", &LogindNotices::on_properties},
    };
    for (const auto& m : matches) {
      sd_bus_slot* slot = nullptr;
      const int r = sd_bus_match_signal(bus_.get(), &slot, kLogind, m.path, m.interface, m.member,
                                        m.handler, this);
      if (r < 0)
        return kr_core::Err{std::string("cannot watch ") + m.member + ": " + errno_text(r)};
      slots_.emplace_back(slot);
    }
    // The state the session is in now comes first, so a start while locked counts.
    int locked = 0;
    BusError error;
    if (sd_bus_get_property_trivial(bus_.get(), kLogind, path_.c_str(), kSession, "LockedHint",
                                    error.get(), 'b', &locked) >= 0) {
      queued_.push_back(SessionNotice{SessionNoticeKind::LockedHint, locked != 0});
    }
    return kr_core::Unit{};
  }

  kr_core::Result<std::unique_ptr<Inhibitor>, std::string> inhibit(
      const std::string& what, const std::string& who, const std::string& why) override {
    BusError error;
    sd_bus_message* reply = nullptr;
    const int r =
        sd_bus_call_method(bus_.get(), kLogind, kLogindPath, kManager, "Inhibit", error.get(),
                           &reply, "ssss", what.c_str(), who.c_str(), why.c_str(), "delay");
    if (r < 0) return kr_core::Err{error.text(r)};
    Message owned(reply);
    int fd = -1;
    const int read = sd_bus_message_read(reply, "h", &fd);
    if (read < 0) return kr_core::Err{"an answer without a descriptor: " + errno_text(read)};
    // The message owns its descriptor; the inhibitor keeps a copy of its own.
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) return kr_core::Err{errno_text(errno)};
    return std::unique_ptr<Inhibitor>(std::make_unique<FdInhibitor>(kept));
  }

  kr_core::Result<std::optional<SessionNotice>, std::string> next(
      std::chrono::milliseconds timeout) override {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (!queued_.empty()) {
        SessionNotice notice = queued_.front();
        queued_.pop_front();
        return std::optional<SessionNotice>(notice);
      }
      const int r = sd_bus_process(bus_.get(), nullptr);
      if (r < 0) return kr_core::Err{"the system bus closed: " + errno_text(r)};
      if (r > 0) continue;
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return std::optional<SessionNotice>();
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - now);
      const int w = sd_bus_wait(bus_.get(), static_cast<std::uint64_t>(left.count()));
      if (w < 0) return kr_core::Err{"the system bus closed: " + errno_text(w)};
    }
  }

 private:
  static LogindNotices& self(void* data) { return *static_cast<LogindNotices*>(data); }

  static int on_flag(sd_bus_message* m, void* data, SessionNoticeKind kind) {
    int starting = 0;
    if (sd_bus_message_read(m, "b", &starting) >= 0) {
      self(data).queued_.push_back(SessionNotice{kind, starting != 0});
    }
    return 0;
  }
  static int on_sleep(sd_bus_message* m, void* data, sd_bus_error*) {
    return on_flag(m, data, SessionNoticeKind::PrepareForSleep);
  }
  static int on_shutdown(sd_bus_message* m, void* data, sd_bus_error*) {
    return on_flag(m, data, SessionNoticeKind::PrepareForShutdown);
  }
  static int on_lock(sd_bus_message*, void* data, sd_bus_error*) {
    self(data).queued_.push_back(SessionNotice{SessionNoticeKind::Lock, true});
    return 0;
  }
  static int on_unlock(sd_bus_message*, void* data, sd_bus_error*) {
    self(data).queued_.push_back(SessionNotice{SessionNoticeKind::Unlock, false});
    return 0;
  }
  // PropertiesChanged (s interface, a{sv} changed, as invalidated): looks for LockedHint.
  static int on_properties(sd_bus_message* m, void* data, sd_bus_error*) {
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || !interface ||
        std::strcmp(interface, kSession) != 0) {
      return 0;
    }
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* name = nullptr;
      if (sd_bus_message_read(m, "s", &name) < 0) return 0;
      if (name && std::strcmp(name, "LockedHint") == 0) {
        int locked = 0;
        if (sd_bus_message_read(m, "v", "b", &locked) < 0) return 0;
        self(data).queued_.push_back(SessionNotice{SessionNoticeKind::LockedHint, locked != 0});
      } else if (sd_bus_message_skip(m, "v") < 0) {
        return 0;
      }
      if (sd_bus_message_exit_container(m) < 0) return 0;
    }
    return 0;
  }

  Bus bus_;
  std::string path_;
  std::vector<Slot> slots_;
  std::deque<SessionNotice> queued_;
};

}  // namespace
}  // namespace linux_os

kr_core::Result<std::unique_ptr<SessionNotices>, std::string> open_session_notices() {
  auto bus = linux_os::open_system_bus();
  if (!bus) return kr_core::Err{bus.error()};
  auto path = linux_os::own_session_path(bus->get());
  if (!path) return kr_core::Err{path.error()};
  auto notices = std::make_unique<linux_os::LogindNotices>(std::move(*bus), std::move(*path));
  if (auto watching = notices->watch(); !watching) return kr_core::Err{watching.error()};
  return std::unique_ptr<SessionNotices>(std::move(notices));
}

kr_core::Result<std::unique_ptr<SessionLock>, std::string> open_logind_session_lock() {
  auto bus = linux_os::open_system_bus();
  if (!bus) return kr_core::Err{bus.error()};
  auto path = linux_os::own_session_path(bus->get());
  if (!path) return kr_core::Err{path.error()};
  return std::unique_ptr<SessionLock>(
      std::make_unique<linux_os::LogindSessionLock>(std::move(*bus), std::move(*path)));
}

}  // namespace kr_sys
