#pragma once

#include <string_view>

namespace kr_rt {

// A thread role: the full name that logs and crash files print, and the short form the kernel
// keeps (Linux holds at most 15 bytes of a thread's name).
struct ThreadRole {
  std::string_view full;
  std::string_view kernel;
};

// Every named thread of the programs, in one place so the short forms stay unique and legible.
inline constexpr ThreadRole kThreadRoles[] = {
    {"korvaned", "korvaned"},
    {"korvaned-blocking", "kd-blocking"},
    {"korvaned-file-writer", "kd-file-writer"},
    {"korvaned-file-flush", "kd-file-flush"},
    {"kr-input", "kr-input"},
    {"kr-locks", "kr-locks"},
    {"korvaned-lock", "korvaned-lock"},
    {"korvaned-capture", "kd-capture"},
    {"korvaned-displays", "kd-displays"},
    {"korvaned-panel", "korvaned-panel"},
    {"korvaned-bluetooth", "kd-bluetooth"},
    {"korvaned-clipboard", "kd-clipboard"},
    {"korvaned-pace", "korvaned-pace"},
    {"korvaned-idle", "korvaned-idle"},
    {"korvaned-roster", "korvaned-roster"},
    {"korvaned-session", "kd-session"},
    {"korvaned-stop-limit", "kd-stop-limit"},
    {"firewall", "firewall"},
    {"korvane power", "korvane power"},
    {"korvane playback", "kr-sound-out"},
    {"korvane speakers", "kr-speakers"},
};

// The kernel's form of a full name: from the table, else the name cut to 15 bytes at a UTF-8
// character boundary.
std::string_view kernel_thread_name(std::string_view full);

// Names the calling thread: the kernel gets the short form, and the full name is remembered
// for this_thread_name(). A name the kernel refuses still counts as the full name.
void name_this_thread(std::string_view full);

// The calling thread's full name; for a thread never named here, the kernel's name for it.
// The view stays valid for the life of the thread and costs no allocation once known (crash
// handlers read it).
std::string_view this_thread_name();

// The full name the program gave the calling thread, or empty for a thread it never named
// (whose kernel name is only inherited). Allocates nothing, so crash handlers can use it.
std::string_view given_thread_name();

}  // namespace kr_rt
