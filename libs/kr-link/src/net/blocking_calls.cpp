#include "kr_link/net/blocking_calls.hpp"

namespace kr_link::net {

BlockingCalls::BlockingCalls(std::optional<asio::any_io_executor> pool) {
  if (pool) {
    ex_ = *pool;
  } else {
    own_ = std::make_unique<asio::thread_pool>(1);
    ex_ = own_->get_executor();
  }
}

BlockingCalls::~BlockingCalls() {
  if (own_) own_->join();
}

}  // namespace kr_link::net
