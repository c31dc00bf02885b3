#include "kr_crash/crash_hook.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "kr_core/build_target.hpp"
#include "kr_core/version.hpp"
#include "kr_rt/thread_name.hpp"
#include "kr_store/crash_files.hpp"
#include "kr_sys/fatal.hpp"

// Everything below runs on a thread that is stopping, possibly inside a fatal-signal handler:
// it uses only the layer's async-signal-safe calls and fixed buffers, never the heap or a lock.

namespace kr_crash {
namespace {

constexpr std::size_t kPathMax = 4096;
namespace fatal = kr_sys::fatal;
constexpr std::size_t kKeep = 10;

struct HookState {
  char logs_dir[kPathMax] = {};
  bool has_logs = false;
  std::string_view program = "korvane";
  ReportFn report = nullptr;
  std::terminate_handler previous_terminate = nullptr;
};
HookState g_hook;  // written once at installation, read-only afterwards

// Fixed buffers for the one crash being written; a second failing thread at the same moment
// is covered by SA_RESETHAND (it ends at once with the default action).
char g_crash[kCrashLimit + 4096];
char g_trace[48 * 1024];

// Appends to a fixed buffer, counting what did not fit so a cut can be detected.
struct Out {
  char* p;
  std::size_t cap;
  std::size_t len = 0;
  std::size_t total = 0;
  void put(std::string_view s) {
    total += s.size();
    const std::size_t n = len + s.size() <= cap ? s.size() : cap - len;
    std::memcpy(p + len, s.data(), n);
    len += n;
  }
  void put_u64(std::uint64_t v) {
    char d[24];
    int i = 24;
    do {
      d[--i] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    put(std::string_view(d + i, static_cast<std::size_t>(24 - i)));
  }
  void put_hex(std::uintptr_t v) {
    char d[20];
    int i = 20;
    do {
      d[--i] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v);
    put("0x");
    put(std::string_view(d + i, static_cast<std::size_t>(20 - i)));
  }
};

// The current thread's full name: "main" for the process's first thread, "(unnamed)" for a
// thread the program never named.
std::string_view thread_name() {
  if (fatal::on_main_thread()) return "main";
  const std::string_view name = kr_rt::given_thread_name();
  return name.empty() ? std::string_view("(unnamed)") : name;
}

std::size_t capture_backtrace() {
  return fatal::backtrace_text(g_trace, sizeof g_trace);
}

// Calls f(name) for every entry of the open folder `dir`, from its start.
template <class F>
void for_each_entry(int dir, F&& f) {
  fatal::for_each_entry(
      dir, [](std::string_view name, void* context) { (*static_cast<F*>(context))(name); }, &f);
}

// Keeps the ten newest crash files of the logs folder, whatever program wrote them.
void prune_crash_files() {
  const int dir = fatal::open_folder(g_hook.logs_dir);
  if (dir < 0) return;
  struct Kept {
    std::uint64_t number;
    char name[256];
    std::size_t len;
  };
  Kept kept[kKeep];
  std::size_t count = 0;
  // Newest first: larger number, then the greater name.
  auto newer = [](std::uint64_t n, std::string_view name, const Kept& k) {
    if (n != k.number) return n > k.number;
    return name > std::string_view(k.name, k.len);
  };
  for_each_entry(dir, [&](std::string_view name) {
    auto crash = kr_store::parse_crash_name(name);
    if (!crash || name.size() >= sizeof kept[0].name) return;
    std::size_t at = count;
    while (at > 0 && newer(crash->number, name, kept[at - 1])) --at;
    if (at >= kKeep) return;
    const std::size_t last = count < kKeep ? count : kKeep - 1;
    for (std::size_t i = last; i > at; --i) kept[i] = kept[i - 1];
    kept[at].number = crash->number;
    std::memcpy(kept[at].name, name.data(), name.size());
    kept[at].len = name.size();
    if (count < kKeep) ++count;
  });
  if (count == kKeep) {
    for_each_entry(dir, [&](std::string_view name) {
      auto crash = kr_store::parse_crash_name(name);
      const Kept& oldest = kept[kKeep - 1];
      const bool is_oldest_kept = crash && crash->number == oldest.number &&
                                  name == std::string_view(oldest.name, oldest.len);
      if (!crash || is_oldest_kept || newer(crash->number, name, oldest)) return;
      char path[kPathMax];
      if (name.size() >= sizeof path) return;
      std::memcpy(path, name.data(), name.size());
      path[name.size()] = '\0';
      fatal::remove_entry(dir, path);
    });
  }
  fatal::close(dir);
}

void write_crash_file(std::string_view where, std::string_view what, bool has_what) {
  const std::size_t trace_len = capture_backtrace();
  const std::size_t len = format_crash_text(
      g_crash, sizeof g_crash, g_hook.program, thread_name(), where,
      has_what ? what : std::string_view("(no message)"), std::string_view(g_trace, trace_len));
  if (!fatal::make_folders(g_hook.logs_dir)) return;
  Out path{nullptr, 0};
  char path_buf[kPathMax];
  path.p = path_buf;
  path.cap = sizeof path_buf - 1;
  path.put(g_hook.logs_dir);
  path.put("/crash-");
  path.put(g_hook.program);
  path.put("-");
  path.put_u64(static_cast<std::uint64_t>(fatal::unix_ms() / 1000));
  path.put(".txt");
  if (path.total != path.len) return;
  path_buf[path.len] = '\0';
  const int fd = fatal::create_private(path_buf);
  if (fd < 0) return;
  const bool ok = fatal::write_all(fd, g_crash, len);
  fatal::close(fd);
  if (ok) prune_crash_files();
}

void handle(std::string_view where, std::string_view what, bool has_what) {
  if (g_hook.report) g_hook.report(where, what, has_what);
  if (g_hook.has_logs) write_crash_file(where, what, has_what);
}

void on_fatal_signal(const fatal::FatalSignal& signal) {
  char where_buf[64];
  Out where{where_buf, sizeof where_buf};
  where.put("signal ");
  where.put(signal.name);
  char what_buf[64];
  Out what{what_buf, sizeof what_buf};
  if (signal.has_address) {
    what.put("fault address ");
    what.put_hex(signal.address);
  }
  handle(std::string_view(where.p, where.len), std::string_view(what.p, what.len),
         signal.has_address);
}

void on_terminate() {
  std::string message;
  bool has_message = false;
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
      has_message = true;
    } catch (...) {
      message = "an exception of unknown type";
      has_message = true;
    }
  }
  handle("std::terminate", message, has_message);
  fatal::restore_default_abort();
  if (g_hook.previous_terminate) g_hook.previous_terminate();
  std::abort();
}

void copy_path(char* out, const std::string& text) {
  if (text.size() < kPathMax) std::memcpy(out, text.c_str(), text.size() + 1);
}

}  // namespace

std::size_t format_crash_text(char* out, std::size_t cap, std::string_view program,
                              std::string_view thread, std::string_view where,
                              std::string_view what, std::string_view backtrace) {
  Out o{out, cap};
  o.put(program);
  o.put(" ");
  o.put(kr_core::kVersion);
  o.put(" stopped on an internal error.\nOS: ");
  o.put(kr_core::kSystem);
  o.put(" ");
  o.put(kr_core::kArchitecture);
  o.put("\nThread: ");
  o.put(thread);
  o.put("\nWhere: ");
  o.put(where);
  o.put("\nWhat: ");
  o.put(what);
  o.put("\n\nBacktrace:\n");
  o.put(backtrace);
  o.put("\n");
  if (o.total <= kCrashLimit) return o.len;
  // Cut at the last character boundary at or before the limit.
  std::size_t cut = kCrashLimit;
  while (cut > 0 && cut < o.len && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  if (cut > o.len) cut = o.len;
  o.len = cut;
  o.total = cut;
  o.put("\n[cut]\n");
  return o.len;
}

void install_hook(const std::filesystem::path& logs_folder, std::string_view program,
                  ReportFn report) {
  g_hook.has_logs = !logs_folder.empty() && logs_folder.string().size() < kPathMax;
  if (g_hook.has_logs) copy_path(g_hook.logs_dir, logs_folder.string());
  g_hook.program = program;
  g_hook.report = report;

  fatal::install_handlers(on_fatal_signal);
  g_hook.previous_terminate = std::set_terminate(on_terminate);
}

void internal_error(std::string_view message, std::source_location where) {
  std::string location = std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                         std::to_string(where.column());
  handle(location, message, !message.empty());
  fatal::restore_default_abort();
  std::abort();
}

}  // namespace kr_crash
