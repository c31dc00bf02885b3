#pragma once

// The system bus through sd-bus: a connection that closes itself, and the error sentences.

#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <vector>

#include "kr_core/result.hpp"

namespace kr_sys::linux_os {

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// An sd-bus error that frees itself.
class BusError {
 public:
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&e_); }
  sd_bus_error* get() { return &e_; }
  // The bus's message when it gave one, else the system's text for `r`.
  std::string text(int r) const;
  // The error's name ("org.bluez.Error.Failed"), empty when the bus gave none.
  std::string name() const;

 private:
  sd_bus_error e_ = SD_BUS_ERROR_NULL;
};

// The system's text for a negative sd-bus result.
std::string errno_text(int r);

// A new connection of its own to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
kr_core::Result<Bus, std::string> open_system_bus();

// The object path of this process's login session: XDG_SESSION_ID's, else the one logind
// finds for this process.
kr_core::Result<std::string, std::string> own_session_path(sd_bus* bus);

// Reads an array of strings ("as") at the message's position into `out`; sd-bus's result.
int read_string_array(sd_bus_message* m, std::vector<std::string>& out);

// Whether `name` has an owner on the bus.
bool name_has_owner(sd_bus* bus, const char* name);

}  // namespace kr_sys::linux_os
