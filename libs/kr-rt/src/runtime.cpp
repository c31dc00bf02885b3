#include "kr_rt/runtime.hpp"

#include <algorithm>

#include "kr_rt/named_thread.hpp"

namespace kr_rt {

kr_core::Result<std::unique_ptr<Runtime>, RuntimeError> Runtime::start(RuntimeOptions options) {
  std::unique_ptr<Runtime> rt(new Runtime());
  rt->worker_count_ =
      options.workers != 0 ? options.workers : std::max(1u, std::thread::hardware_concurrency());
  std::size_t blocking = std::max<std::size_t>(1, options.blocking_threads);
  rt->tasks_guard_.emplace(rt->tasks_.get_executor());
  rt->blocking_guard_.emplace(rt->blocking_.get_executor());

  // On failure the threads already started are stopped and joined by the destructor.
  auto launch = [&](asio::io_context& ctx, const std::string& role) -> std::optional<RuntimeError> {
    auto t = spawn_named(role, [&ctx] { ctx.run(); });
    if (!t) return RuntimeError{t.error().detail()};
    rt->threads_.push_back(std::move(t).value());
    return std::nullopt;
  };
  for (std::size_t i = 0; i < rt->worker_count_; ++i) {
    if (auto e = launch(rt->tasks_, options.role)) return kr_core::Err{std::move(*e)};
  }
  for (std::size_t i = 0; i < blocking; ++i) {
    if (auto e = launch(rt->blocking_, options.blocking_role)) return kr_core::Err{std::move(*e)};
  }
  return rt;
}

Runtime::~Runtime() {
  stop();
  join();
}

void Runtime::stop() {
  tasks_.stop();
  blocking_.stop();
}

void Runtime::join() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  tasks_guard_.reset();
  blocking_guard_.reset();
}

}  // namespace kr_rt
