#include "kr_link/net/dialers.hpp"

#include <algorithm>

namespace kr_link::net {

Dialers::Ensured Dialers::ensure(const kr_core::id::SeatId& peer, bool wake) {
  Ensured out;
  std::lock_guard l(mu_);
  if (closed_) return out;
  if (auto it = handles_.find(peer); it != handles_.end()) {
    if (!wake) return out;
    ++it->second->wakes;
    out.woken = true;
  } else {
    out.made = std::make_shared<RedialHandle>();
    handles_.emplace(peer, out.made);
  }
  return out;
}

void Dialers::stop(const kr_core::id::SeatId& peer) {
  std::lock_guard l(mu_);
  if (auto d = handles_.find(peer); d != handles_.end()) {
    d->second->stopped = true;
    handles_.erase(d);
  }
}

void Dialers::close() {
  std::lock_guard l(mu_);
  closed_ = true;
  for (auto& [peer, handle] : handles_) handle->stopped = true;
  handles_.clear();
}

void Dialers::drop(const kr_core::id::SeatId& peer, const std::shared_ptr<RedialHandle>& handle) {
  std::lock_guard l(mu_);
  if (auto it = handles_.find(peer); it != handles_.end() && it->second == handle)
    handles_.erase(it);
}

void Dialers::wake_all_but(const std::vector<kr_core::id::SeatId>& up) {
  std::lock_guard l(mu_);
  for (auto& [peer, handle] : handles_)
    if (std::find(up.begin(), up.end(), peer) == up.end()) ++handle->wakes;
}

}  // namespace kr_link::net
