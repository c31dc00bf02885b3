#include "kr_rt/runtime.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

#include "kr_rt/named_thread.hpp"

namespace kr_rt {

kr_core::Result<std::size_t, RuntimeError> worker_count(std::size_t asked,
                                                        std::optional<std::string_view> variable,
                                                        unsigned processors) {
  if (asked != 0) return asked;
  if (!variable) return std::size_t{std::max(1u, processors)};
  std::size_t n = 0;
  const char* end = variable->data() + variable->size();
  auto [at, ec] = std::from_chars(variable->data(), end, n);
  if (variable->empty() || ec != std::errc{} || at != end || n == 0 || n > kMaxWorkerThreads) {
    return kr_core::Err{RuntimeError{
        std::string(kWorkerThreadsVariable) + " must be a whole number of threads from 1 to " +
        std::to_string(kMaxWorkerThreads) + ", not \"" + std::string(*variable) + "\""}};
  }
  return n;
}

kr_core::Result<std::unique_ptr<Runtime>, RuntimeError> Runtime::start(RuntimeOptions options) {
  std::optional<std::string_view> variable;
  if (const char* v = std::getenv(kWorkerThreadsVariable)) variable = v;
  auto workers = worker_count(options.workers, variable, std::thread::hardware_concurrency());
  if (!workers) return kr_core::Err{workers.error()};
  std::unique_ptr<Runtime> rt(new Runtime());
  rt->worker_count_ = *workers;
  std::size_t blocking = std::max<std::size_t>(1, options.blocking_threads);
  rt->tasks_guard_.emplace(rt->tasks_.get_executor());
  rt->bulk_guard_.emplace(rt->bulk_.get_executor());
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
  if (auto e = launch(rt->bulk_, options.bulk_role)) return kr_core::Err{std::move(*e)};
  for (std::size_t i = 0; i < blocking; ++i) {
    if (auto e = launch(rt->blocking_, options.blocking_role)) return kr_core::Err{std::move(*e)};
  }
  return rt;
}

Runtime::~Runtime() {
  stop();
  join();
  blocking_.shutdown();
  bulk_.shutdown();
  tasks_.shutdown();
}

void Runtime::stop() {
  tasks_.stop();
  bulk_.stop();
  blocking_.stop();
}

void Runtime::join() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  tasks_guard_.reset();
  bulk_guard_.reset();
  blocking_guard_.reset();
}

}  // namespace kr_rt
