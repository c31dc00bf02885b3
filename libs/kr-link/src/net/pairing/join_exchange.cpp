#include "kr_link/net/pairing/join_exchange.hpp"

#include "kr_core/id_format.hpp"
#include "kr_sys/random.hpp"

#include <fmt/format.h>
#include <sodium.h>

namespace kr_link::net::pairing {

using pair::PairError;

std::vector<Command> join_report(const JoinOutcome& outcome) {
  if (outcome.ok()) {
    const PairedPeer& p = *outcome;
    return {Log{LogLevel::Info,
                fmt::format("paired with {} ({}), which showed the code; its check code is {}",
                            p.name, p.peer, p.check)},
            Emit{PairedEvent{p}}, EnsureRedial{p.peer, 0, true}};
  }
  return {Log{LogLevel::Info, fmt::format("pairing failed: {}", outcome.error())},
          Emit{PairFailedEvent{outcome.error().notice()}}};
}

JoinExchange::JoinExchange(Setup setup) : setup_(std::move(setup)) {}

JoinExchange::~JoinExchange() {
  for (Secret* s : {&commit_, &spake_key_, &joiner_nonce_, &listener_nonce_}) {
    sodium_memzero(s->data(), s->size());
  }
  if (setup_.exported) sodium_memzero(setup_.exported->data(), setup_.exported->size());
}

Step JoinExchange::fail(PairError error) {
  state_ = State::Done;
  spake_.reset();
  outcome_ = JoinOutcome(kr_core::Err{std::move(error)});
  return {{}, Next::Done};
}

Step JoinExchange::begin() {
  if (state_ != State::Start) return {{}, state_ == State::Done ? Next::Done : Next::ReadFrame};
  if (!setup_.listener) return broke_off();
  if (*setup_.listener == setup_.joiner) return fail(PairError::ThisComputer{});
  spake_.emplace(start_spake(setup_.code.value));
  Pake pake{{spake_->message().begin(), spake_->message().end()}, std::nullopt};
  state_ = State::AwaitPake;
  return {{OpenStream{}, WriteFrame{std::move(pake)}}, Next::ReadFrame};
}

Step JoinExchange::on_frame(const PairFrame& frame) {
  if (state_ == State::Done || state_ == State::Start) return {{}, Next::Done};
  if (const auto* f = std::get_if<PairFailed>(&frame)) {
    return fail(PairError::from_reason(f->reason));
  }
  if (auto step = take_awaited(*this, frame)) return std::move(*step);
  return broke_off();
}

Step JoinExchange::on_bad_frame() {
  if (state_ == State::Done) return {{}, Next::Done};
  return broke_off();
}

Step JoinExchange::on_read_failed() {
  return on_bad_frame();
}

Step JoinExchange::on_write_failed() {
  return on_bad_frame();
}

Step JoinExchange::on_deadline() {
  if (state_ == State::Done) return {{}, Next::Done};
  return fail(PairError::TooSlow{setup_.target});
}

Step JoinExchange::on_pake(const Pake& pake) {
  // A listening side without a commitment shows no check code.
  if (!pake.commit) return fail(PairError::Outdated{});
  commit_ = *pake.commit;
  auto key = spake_->finish(pake.msg);
  spake_.reset();
  if (!key.ok() || !setup_.exported) return broke_off();
  spake_key_ = *key;
  sodium_memzero(key->data(), key->size());

  kr_sys::fill_random(joiner_nonce_);
  Confirm confirm{confirm_mac(spake_key_, ConfirmRole::Joiner, setup_.joiner, *setup_.listener,
                              *setup_.exported),
                  joiner_nonce_};
  state_ = State::AwaitConfirm;
  return {{WriteFrame{std::move(confirm)}}, Next::ReadFrame};
}

Step JoinExchange::on_confirm(const Confirm& confirm) {
  const Secret expected = confirm_mac(spake_key_, ConfirmRole::Listener, setup_.joiner,
                                      *setup_.listener, *setup_.exported);
  // Every check runs, so a forged answer learns nothing from which one failed.
  const bool mac_ok = macs_equal(expected, confirm.mac);
  const bool commit_ok = confirm.nonce && macs_equal(commitment(*confirm.nonce), commit_);
  if (!mac_ok || !commit_ok) return fail(PairError::Mismatch{});
  listener_nonce_ = *confirm.nonce;
  state_ = State::AwaitHello;
  return {{WriteFrame{PairHello{setup_.seat_name.str(), setup_.platform}}}, Next::ReadFrame};
}

Step JoinExchange::on_hello(const PairHello& hello) {
  PairedPeer peer{
      kr_core::id::SeatName::from_host(hello.seat_name), *setup_.listener,
      check_code(setup_.joiner, *setup_.listener, *setup_.exported, joiner_nonce_, listener_nonce_),
      hello.platform};
  state_ = State::Done;
  outcome_ = JoinOutcome(std::move(peer));
  return {{FinishStream{}}, Next::Done};
}

}  // namespace kr_link::net::pairing
