#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace kr_rt_test {

// Runs one task to its end on a private io_context driven by `threads` threads and returns its
// result (which need not be default-constructible).
template <class T>
T run_task(asio::awaitable<T> task, int threads = 2) {
  asio::io_context ctx;
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(
      ctx, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      [&](std::exception_ptr e) { failure = e; });
  std::vector<std::thread> helpers;
  for (int i = 1; i < threads; ++i) helpers.emplace_back([&] { ctx.run(); });
  ctx.run();
  for (auto& t : helpers) t.join();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace kr_rt_test
