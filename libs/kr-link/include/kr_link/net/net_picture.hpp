#pragma once
// This computer's interfaces as the network watch last listed them.
//
// Rule: one lock, taken alone and held for one copy or swap.

#include <mutex>
#include <utility>

#include "kr_link/net/route/net_state.hpp"

namespace kr_link::net {

class NetPicture {
 public:
  route::NetState get() const {
    std::lock_guard l(mu_);
    return net_;
  }
  // Stores `next` and gives back the picture it replaces.
  route::NetState swap(route::NetState next) {
    std::lock_guard l(mu_);
    return std::exchange(net_, std::move(next));
  }

 private:
  mutable std::mutex mu_;
  route::NetState net_;
};

}  // namespace kr_link::net
