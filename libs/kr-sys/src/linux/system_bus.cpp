#include "linux/system_bus.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kr_sys::linux_os {

namespace {
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
}  // namespace

std::string errno_text(int r) {
  return std::strerror(r < 0 ? -r : r);
}

std::string BusError::text(int r) const {
  if (sd_bus_error_is_set(&e_) && e_.message) return e_.message;
  if (sd_bus_error_is_set(&e_)) return e_.name;
  return errno_text(r);
}

std::string BusError::name() const {
  return sd_bus_error_is_set(&e_) && e_.name ? e_.name : "";
}

kr_core::Result<Bus, std::string> open_system_bus() {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_system(&bus);
  if (r < 0) return kr_core::Err{"no system bus: " + errno_text(r)};
  return Bus(bus);
}

kr_core::Result<std::string, std::string> own_session_path(sd_bus* bus) {
  BusError error;
  sd_bus_message* reply = nullptr;
  int r = 0;
  const char* id = std::getenv("XDG_SESSION_ID");
  if (id && *id) {
    r = sd_bus_call_method(bus, kLogind, kLogindPath, kLogindManager, "GetSession", error.get(),
                           &reply, "s", id);
  } else {
    r = sd_bus_call_method(bus, kLogind, kLogindPath, kLogindManager, "GetSessionByPID",
                           error.get(), &reply, "u", static_cast<std::uint32_t>(::getpid()));
  }
  if (r < 0) return kr_core::Err{"no login session: " + error.text(r)};
  Message owned(reply);
  const char* path = nullptr;
  r = sd_bus_message_read(reply, "o", &path);
  if (r < 0 || !path) return kr_core::Err{"no login session: " + errno_text(r)};
  return std::string(path);
}

int read_string_array(sd_bus_message* m, std::vector<std::string>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "s");
  if (r < 0) return r;
  const char* text = nullptr;
  while ((r = sd_bus_message_read(m, "s", &text)) > 0) out.emplace_back(text ? text : "");
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

bool name_has_owner(sd_bus* bus, const char* name) {
  BusError error;
  sd_bus_message* reply = nullptr;
  const int r =
      sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", error.get(), &reply, "s", name);
  if (r < 0) return false;
  Message owned(reply);
  int has = 0;
  if (sd_bus_message_read(reply, "b", &has) < 0) return false;
  return has != 0;
}

}  // namespace kr_sys::linux_os
