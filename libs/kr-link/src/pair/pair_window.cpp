#include "kr_link/pair/pair_window.hpp"

#include "kr_link/net/pairing/proof.hpp"

namespace kr_link::pair {

WindowOpening PairWindow::open(PairCode code) {
  const std::uint64_t now = clock_.now_ms();
  std::lock_guard lock(mu_);
  token_ = ++next_token_;
  opened_ms_ = now;
  code_ = code;
  proofs_ = 0;
  open_ = true;
  publish_locked();
  return {token_, code_};
}

void PairWindow::publish_locked() {
  usable_until_ms_.store(open_ && proofs_ < kTries ? opened_ms_ + kOpenForMs : 0);
}

bool PairWindow::open_for_pairing() const {
  const std::uint64_t until = usable_until_ms_.load();
  return until != 0 && clock_.now_ms() < until;
}

std::optional<WindowOpening> PairWindow::window_for_pake() const {
  const std::uint64_t now = clock_.now_ms();
  std::lock_guard lock(mu_);
  if (open_ && proofs_ < kTries && age_ms(now) < kOpenForMs) return WindowOpening{token_, code_};
  return std::nullopt;
}

bool PairWindow::is_open() const {
  std::lock_guard lock(mu_);
  return open_;
}

ProofCheck PairWindow::check_proof(std::uint64_t token, const kr_core::id::SeatId& joiner,
                                   const kr_core::id::SeatId& listener, const Secret& spake_key,
                                   const Secret& exported, const Secret& received_mac) {
  const std::uint64_t now = clock_.now_ms();
  // Counting and comparing happen under one lock, so concurrent connections never check more
  // than three proofs against one opening.
  std::lock_guard lock(mu_);
  if (!open_ || token_ != token) return ProofCheck::refused(PairFailReason::NoWindow);
  if (proofs_ >= kTries) return ProofCheck::refused(PairFailReason::Burned);
  if (age_ms(now) >= kOpenForMs) return ProofCheck::refused(PairFailReason::NoWindow);
  ++proofs_;
  publish_locked();
  const auto expected = net::pairing::confirm_mac(spake_key, net::pairing::ConfirmRole::Joiner,
                                                  joiner, listener, exported);
  if (net::pairing::macs_equal(expected, received_mac)) return ProofCheck::match();
  return ProofCheck::wrong(kTries - proofs_);
}

bool PairWindow::take_window(std::uint64_t token) {
  std::lock_guard lock(mu_);
  if (!open_ || token_ != token) return false;
  open_ = false;
  publish_locked();
  return true;
}

bool PairWindow::close(bool only_this, std::uint64_t token) {
  std::lock_guard lock(mu_);
  if (!open_ || (only_this && token_ != token)) return false;
  open_ = false;
  publish_locked();
  return true;
}

}  // namespace kr_link::pair
