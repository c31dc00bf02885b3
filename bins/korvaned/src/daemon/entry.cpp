#include "daemon/entry.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "daemon/instance_lock.hpp"
#include "daemon/log_target.hpp"
#include "daemon/notify_user.hpp"
#include "daemon/run.hpp"
#include "kr_core/platform.hpp"
#include "kr_ddc/config/config.hpp"
#include "kr_rt/log.hpp"
#include "kr_rt/runtime.hpp"
#include "kr_store/dirs.hpp"
#include "kr_store/own_folders.hpp"
#include "kr_store/write_whole.hpp"
#include "kr_sys/platform.hpp"
#include "kr_sys/process.hpp"
#include "logfile/log_sink.hpp"

namespace korvaned::daemon {
namespace {

// Builds the runtime, runs the start-up sequence on it and shuts it down.
bool run_runtime(const kr_store::Dirs& dirs, const StartFaults& faults) {
  // Every thread the runtime starts, for tasks or for blocking work, is named "korvaned".
  kr_rt::RuntimeOptions options;
  options.role = "korvaned";
  options.blocking_role = "korvaned";
  options.bulk_role = "korvaned";
  auto runtime = kr_rt::Runtime::start(options);
  if (!runtime) {
    kr_rt::log::error(kTarget, "korvaned could not start its runtime: " + runtime.error().detail);
    return false;
  }
  const bool ok = run(dirs, (*runtime)->executor(), (*runtime)->blocking_executor(),
                      (*runtime)->bulk_executor(), faults);
  runtime->reset();
  return ok;
}

[[noreturn]] void run_and_exit(const kr_store::Dirs& dirs, InstanceLock& lock,
                               const StartFaults& faults) {
  const bool ok = run_runtime(dirs, faults);
  lock.close();
  std::fflush(nullptr);
  // Threads that live as long as the process (the input side, workers) are not joined.
  kr_sys::exit_process(ok ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv, const StartFaults& faults) {
  // korvaned runs on the system itself; only tests choose the simulated backends.
  (void)kr_sys::choose_platform(kr_sys::linux_platform());
  kr_sys::keep_large_buffers();
  if (argc > 1) {
    if (std::string_view(argv[1]) == "--remove-keybindings") {
      std::fputs("korvane keeps no keybindings in this OS's settings: nothing to remove\n", stdout);
      return 0;
    }
    std::fputs(
        "korvaned takes no arguments: `korvane autostart on` starts it, and `korvane` talks to "
        "it\n",
        stderr);
    return 2;
  }

  // Another computer's keys must never reach programs running with root's rights.
  if (kr_sys::this_process().effective_user_id() == 0) {
    notify_user(
        "korvaned must not run as root: another computer could then type into elevated windows "
        "here. Start it normally, without \"sudo\"",
        "ERROR", nullptr);
    return 1;
  }

  auto dirs = kr_store::Dirs::resolve();
  if (!dirs) {
    notify_user(dirs.error().message(), "ERROR", nullptr);
    return 1;
  }

  // Another user's folder, or one that others can write, could feed korvaned settings or take
  // its log: nothing is read or written there.
  if (auto secured =
          kr_store::secure_own_folders(*dirs, kr_sys::this_process().effective_user_id());
      !secured) {
    notify_user(secured.error(), "ERROR", nullptr);
    return 1;
  }

  InstanceLock lock;
  auto instance = InstanceLock::acquire(dirs->run, lock);
  if (!instance) {
    notify_user("the instance check failed: " + instance.error(), "ERROR", &*dirs);
    return 1;
  }
  if (*instance == InstanceLock::Outcome::already_running) {
    notify_user("korvaned is already running for this user: `korvane status` talks to it", "INFO",
                &*dirs);
    return 0;
  }

  const auto log_path = kr_store::Dirs::log_file(dirs->logs);
  const bool echo = kr_sys::this_process().stderr_is_terminal();
  if (auto installed = logfile::install(log_path, echo); !installed) {
    std::fputs(("korvaned: the log file cannot be written (" + installed.error() +
                "); logging to stderr only\n")
                   .c_str(),
               stderr);
  }
  kr_rt::log::info(kTarget, "korvaned 0.9.0 starting on " +
                                std::string(kr_core::to_text(kr_core::Platform::Linux)) +
                                ", log at " + log_path.string());
  // Under the instance lock no other korvaned writes here: a temporary file of another process
  // that no longer runs is what a killed writer left.
  std::size_t stale = 0;
  for (const auto& folder : {dirs->config, dirs->data}) {
    stale += kr_store::remove_stale_temporaries(folder);
  }
  // The monitor configuration is saved through temporary files of its own naming, wherever
  // KORVANE_CONFIG puts it.
  if (auto config = kr_ddc::config::config_path()) {
    const std::filesystem::path stem = kr_ddc::config::save_stem(*config);
    stale +=
        kr_store::remove_stale_temporaries(kr_store::parent_folder(stem), stem.filename().string());
  }
  if (stale > 0) {
    kr_rt::log::info(kTarget, "removed " + std::to_string(stale) +
                                  " temporary file(s) that an interrupted write left behind");
  }
  run_and_exit(*dirs, lock, faults);
}

}  // namespace korvaned::daemon
