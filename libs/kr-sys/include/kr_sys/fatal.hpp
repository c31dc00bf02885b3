#pragma once

// What a process needs while it dies of an internal error: fatal-signal handlers, a backtrace
// and plain file writes. Everything here is async-signal-safe (fixed buffers, system calls, no
// heap, no lock), so it runs on Linux directly rather than through a chosen backend.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kr_sys::fatal {

struct FatalSignal {
  std::string_view name;     // "SIGSEGV", ...
  bool has_address = false;  // a fault with the address it touched
  std::uintptr_t address = 0;
};
using FatalHandler = void (*)(const FatalSignal&);

// Runs `handler` on SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP and SIGSYS, on a stack of
// its own (so a stack overflow is still reported), then hands the signal to the handler that
// was there before and ends the process with it. Also loads the unwinder now, not in a handler.
void install_handlers(FatalHandler handler);
// Lets the next abort() end the process with the default action, past the handler.
void restore_default_abort();

// The calling thread's backtrace, one frame a line, into `out`; returns the length.
std::size_t backtrace_text(char* out, std::size_t cap);
bool on_main_thread();
std::int64_t unix_ms();

// Plain file calls on NUL-terminated paths; -1 or false on failure.
int open_append(const char* path);     // creating, mode 0600; never through a link
int create_private(const char* path);  // creating or truncating, mode 0600; never through a link
int open_folder(const char* path);
void close(int fd);
bool write_all(int fd, const char* bytes, std::size_t size);
void write_stderr(const char* bytes, std::size_t size);
// Creates `path` and the folders above it that are missing.
bool make_folders(const char* path);
// Calls visit(name, context) for every entry of the open folder `dir`, from its start.
using EntryVisitor = void (*)(std::string_view name, void* context);
void for_each_entry(int dir, EntryVisitor visit, void* context);
void remove_entry(int dir, const char* name);

}  // namespace kr_sys::fatal
