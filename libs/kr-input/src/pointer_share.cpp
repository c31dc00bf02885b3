#include "kr_input/pointer_share.hpp"

namespace kr_input {

namespace {

std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

void PointerShare::set_wake(std::function<void()> wake) {
  std::call_once(wake_once_, [&] {
    wake_ = std::move(wake);
    wake_set_.store(true, std::memory_order_release);
  });
}

void PointerShare::wake() const {
  if (wake_set_.load(std::memory_order_acquire) && wake_) wake_();
}

std::optional<PointerShare::Sample> PointerShare::read() const {
  for (int i = 0; i < kReadTries; ++i) {
    const std::uint64_t before = seq_.load(std::memory_order_acquire);
    if (before == 0) return std::nullopt;
    if (before % 2 == 1) continue;
    Sample s;
    s.seq = before;
    s.generation = generation_.load(std::memory_order_acquire);
    s.first_time = first_time_.load(std::memory_order_acquire);
    s.count = count_.load(std::memory_order_acquire);
    s.x = x_.load(std::memory_order_acquire);
    s.y = y_.load(std::memory_order_acquire);
    s.wheel_v = wheel_v_.load(std::memory_order_acquire);
    s.wheel_h = wheel_h_.load(std::memory_order_acquire);
    s.buttons = buttons_.load(std::memory_order_acquire);
    if (seq_.load(std::memory_order_acquire) == before) return s;
  }
  return std::nullopt;
}

void PointerShare::write(const Sample& s, bool stamp, std::uint64_t now_us) {
  const std::uint64_t at = seq_.load(std::memory_order_relaxed);
  seq_.store(at + 1, std::memory_order_release);
  generation_.store(s.generation, std::memory_order_release);
  count_.store(s.count, std::memory_order_release);
  x_.store(s.x, std::memory_order_release);
  y_.store(s.y, std::memory_order_release);
  wheel_v_.store(s.wheel_v, std::memory_order_release);
  wheel_h_.store(s.wheel_h, std::memory_order_release);
  buttons_.store(s.buttons, std::memory_order_release);
  if (stamp) first_time_.store(now_us, std::memory_order_release);
  seq_.exchange(at + 2, std::memory_order_seq_cst);
}

void PointerSums::publish(std::uint64_t generation, std::int32_t dx, std::int32_t dy,
                          std::int32_t wheel_v, std::int32_t wheel_h, std::uint64_t now_us) {
  if (generation_ != generation) {
    generation_ = generation;
    sample_ = PointerShare::Sample{};
    sample_.generation = generation;
    first_of_generation_ = true;
  }
  sample_.x = wrapping_add(sample_.x, dx);
  sample_.y = wrapping_add(sample_.y, dy);
  sample_.wheel_v = wrapping_add(sample_.wheel_v, wheel_v);
  sample_.wheel_h = wrapping_add(sample_.wheel_h, wheel_h);
  sample_.count += 1;
  bool stamp = false;
  if (first_of_generation_) {
    stamp = true;
    first_of_generation_ = false;
  } else {
    stamp = share_->consumed() >= share_->seq();
  }
  share_->write(sample_, stamp, now_us);
  if (share_->take_armed()) share_->wake();
}

PointerSums::Sums PointerSums::sums_of(std::uint64_t generation) const {
  if (generation_ != generation) return {};
  return {sample_.count, sample_.x, sample_.y};
}

}  // namespace kr_input
