#pragma once

#include <memory>
#include <string>

#include "kr_core/result.hpp"
#include "kr_input/input_command.hpp"
#include "kr_input/start.hpp"
#include "kr_rt/oneshot.hpp"
#include "kr_rt/queue.hpp"
#include "kr_sys/thread_wake.hpp"
#include "kr_sys/x11_input.hpp"

namespace kr_input::x11 {

// What the thread reports once it is ready: its connection, or why it could not start.
struct StartReport {
  std::shared_ptr<kr_sys::x11::InputConnection> conn;
  std::uint32_t window = 0;
  bool no_display = false;
  std::string error;
};

// The body of "kr-input": opens its own X connection, reports, then serves commands, X events
// and its capture tick until Quit or until every sender is gone.
void run_input_thread(InputStart start, kr_rt::Receiver<InputCommand> commands,
                      kr_sys::WakeFd& wake, kr_rt::OnceSender<StartReport> report);

}  // namespace kr_input::x11
