#pragma once

#include <memory>
#include <thread>

#include "kr_input/input_command.hpp"
#include "kr_rt/queue.hpp"
#include "kr_sys/thread_wake.hpp"
#include "kr_sys/x11_input.hpp"

namespace kr_input::x11 {

// The other threads' side of the input thread: its command channel, the signal that wakes
// it, and the connection whose thread-safe queries `begin` and `ready` use. Releasing the last
// reference tells the thread to quit and waits for it.
class ThreadLink {
 public:
  ThreadLink(kr_rt::Sender<InputCommand> tx, std::unique_ptr<kr_sys::WakeFd> wake)
      : tx_(std::move(tx)), wake_(std::move(wake)) {}
  ThreadLink(const ThreadLink&) = delete;
  ThreadLink& operator=(const ThreadLink&) = delete;
  ~ThreadLink() {
    post(command::Quit{});
    if (thread_.joinable()) thread_.join();
  }

  // Sends a command and wakes the thread; false when the thread has ended.
  bool post(InputCommand c) {
    if (!tx_.try_send(std::move(c)).ok()) return false;
    wake_->wake();
    return true;
  }

  void set_conn(std::shared_ptr<kr_sys::x11::InputConnection> conn) { conn_ = std::move(conn); }
  // Set once at start, before any other thread uses the link.
  kr_sys::x11::InputConnection& conn() { return *conn_; }
  bool has_conn() const { return conn_ != nullptr; }
  void keep_thread(std::thread thread) { thread_ = std::move(thread); }
  // The thread waits on it; the link outlives the thread, which it joins.
  kr_sys::WakeFd& wake() const { return *wake_; }

 private:
  kr_rt::Sender<InputCommand> tx_;
  std::unique_ptr<kr_sys::WakeFd> wake_;
  std::thread thread_;
  std::shared_ptr<kr_sys::x11::InputConnection> conn_;
};

}  // namespace kr_input::x11
