#include "kr_sys/sim/process.hpp"

namespace kr_sys::sim {

void SimProcess::write_stderr(std::string_view text) {
  std::lock_guard lock(mutex_);
  stderr_ += text;
}

std::error_code SimProcess::keep_timers_exact() {
  std::lock_guard lock(mutex_);
  timers_exact_ = true;
  return {};
}

kr_core::Status<ThreadNameError> SimProcess::set_thread_name(std::string_view name) {
  if (name.size() > kThreadNameMax) {
    return kr_core::Err{ThreadNameError{ThreadNameError::Kind::too_long}};
  }
  std::lock_guard lock(mutex_);
  thread_names_[std::this_thread::get_id()] = std::string(name);
  return kr_core::kOk;
}

std::string SimProcess::thread_name() const {
  std::lock_guard lock(mutex_);
  auto it = thread_names_.find(std::this_thread::get_id());
  return it == thread_names_.end() ? std::string() : it->second;
}

void SimProcess::exit_now(int status) {
  throw Exited{status};
}

std::string SimProcess::written_to_stderr() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

bool SimProcess::timers_kept_exact() const {
  std::lock_guard lock(mutex_);
  return timers_exact_;
}

}  // namespace kr_sys::sim
