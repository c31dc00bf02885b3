#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "kr_core/result.hpp"
#include "kr_rt/thread_name.hpp"

namespace kr_rt {

// A thread that could not be started; callers log it with their own sentence.
struct ThreadSpawnError {
  std::error_code code;
  std::string_view message() const { return "the thread could not start"; }
  // The system's text for the failure, for the "{}" of the callers' sentences.
  std::string detail() const { return code.message(); }
};

// Starts a std::thread that first names itself `full_name` (see thread_name.hpp), then runs
// `body`. Failing to start is an expected failure (no threads left), returned as a value.
template <class F>
kr_core::Result<std::thread, ThreadSpawnError> spawn_named(std::string full_name, F&& body) {
  try {
    return std::thread([name = std::move(full_name), body = std::forward<F>(body)]() mutable {
      name_this_thread(name);
      body();
    });
  } catch (const std::system_error& e) {
    return kr_core::Err{ThreadSpawnError{e.code()}};
  }
}

// How a component that owns a named thread starts it: spawn_named, unless a test hands it a
// starter that fails, to see the component meet a system out of threads.
using ThreadStarter = std::function<kr_core::Result<std::thread, ThreadSpawnError>(
    std::string full_name, std::function<void()> body)>;

inline ThreadStarter named_thread_starter() {
  return [](std::string full_name, std::function<void()> body) {
    return spawn_named(std::move(full_name), std::move(body));
  };
}

}  // namespace kr_rt
