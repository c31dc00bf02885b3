#include "kr_link/net/pairing/listen_exchange.hpp"

#include "kr_core/id_format.hpp"
#include "kr_sys/random.hpp"

#include <fmt/format.h>
#include <sodium.h>

namespace kr_link::net::pairing {
namespace {

using pair::PairError;
using pair::PairFailReason;
using Kind = ListenOutcome::Kind;

WriteFrame failed(PairFailReason reason) {
  return WriteFrame{PairFailed{reason}};
}

ListenOutcome failure(PairError e) {
  return {Kind::Failed, std::move(e)};
}

LinkNotice wrong_code_here(std::uint32_t left) {
  return {fmt::format("a wrong code was typed on another computer: {} of {} tries left on this "
                      "code",
                      left, pair::PairWindow::kTries),
          "pair_wrong_code_here",
          {{"left", std::to_string(left)}, {"tries", std::to_string(pair::PairWindow::kTries)}}};
}

LinkNotice burned_here() {
  return {
      "three wrong codes were typed on another computer, which closed the pairing window: "
      "run `korvane pair` again for a new code",
      "pair_burned_here",
      {}};
}

LinkNotice outdated_here() {
  return {
      "a computer with an older korvane tried to pair with this one: update korvane there, "
      "then pair again",
      "pair_outdated_here",
      {}};
}

}  // namespace

std::optional<Log> ListenOutcome::log() const {
  switch (kind) {
    case Kind::Broken:
      return Log{LogLevel::Debug, "a pairing connection broke the protocol; it was closed"};
    case Kind::Failed:
      return Log{LogLevel::Debug, fmt::format("a pairing attempt failed: {}", *error)};
    case Kind::Paired:
    case Kind::Ended:
      break;
  }
  return std::nullopt;
}

ListenExchange::ListenExchange(Setup setup) : setup_(std::move(setup)) {}

ListenExchange::~ListenExchange() {
  sodium_memzero(listener_nonce_.data(), listener_nonce_.size());
  sodium_memzero(joiner_nonce_.data(), joiner_nonce_.size());
  sodium_memzero(spake_key_.data(), spake_key_.size());
  if (setup_.exported) sodium_memzero(setup_.exported->data(), setup_.exported->size());
}

// Once the outcome is known, nothing the other side does changes it.
Step ListenExchange::idle() const {
  return {{}, state_ == State::Closing ? Next::AwaitPeerClose : Next::Done};
}

Step ListenExchange::end(ListenOutcome outcome, std::vector<Command> commands) {
  state_ = State::Done;
  outcome_ = std::move(outcome);
  return {std::move(commands), Next::Done};
}

Step ListenExchange::end_after_close(ListenOutcome outcome, std::vector<Command> commands) {
  commands.emplace_back(std::in_place_type<FinishStream>);
  state_ = State::Closing;
  outcome_ = std::move(outcome);
  return {std::move(commands), Next::AwaitPeerClose};
}

Step ListenExchange::on_frame(const PairFrame& frame) {
  // A frame of another kind than the one awaited (a PairFailed included) breaks the protocol.
  if (state_ == State::Closing || state_ == State::Done) return idle();
  if (auto step = take_awaited(*this, frame)) return std::move(*step);
  return end({Kind::Broken, std::nullopt});
}

Step ListenExchange::on_bad_frame() {
  if (state_ == State::Closing || state_ == State::Done) return idle();
  return end({Kind::Broken, std::nullopt});
}

Step ListenExchange::on_read_failed() {
  if (state_ == State::Closing || state_ == State::Done) return on_peer_closed();
  return end({Kind::Ended, std::nullopt});
}

Step ListenExchange::on_write_failed() {
  return end({Kind::Ended, std::nullopt});
}

Step ListenExchange::on_peer_closed() {
  if (state_ != State::Closing && state_ != State::Done) return on_read_failed();
  state_ = State::Done;
  return {{}, Next::Done};
}

Step ListenExchange::on_pake(const Pake& pake) {
  // The joiner's commitment field, if any, is not read.
  const auto opening = setup_.window->window_for_pake();
  if (!opening) return end(failure(PairError::Expired{}), {failed(PairFailReason::NoWindow)});
  token_ = opening->token;

  const Spake2 spake = start_spake(opening->code.value);
  kr_sys::fill_random(listener_nonce_);
  Pake answer{{spake.message().begin(), spake.message().end()}, commitment(listener_nonce_)};
  std::vector<Command> commands{WriteFrame{std::move(answer)}};

  auto key = spake.finish(pake.msg);
  if (!key.ok() || !setup_.exported) return end({Kind::Broken, std::nullopt}, std::move(commands));
  spake_key_ = *key;
  sodium_memzero(key->data(), key->size());
  state_ = State::AwaitConfirm;
  return {std::move(commands), Next::ReadFrame};
}

Step ListenExchange::on_confirm(const Confirm& confirm) {
  if (!confirm.nonce) {
    // An older joining side that shows no check code: refused, and no try is counted.
    return end_after_close(
        failure(PairError::Outdated{}),
        {Log{LogLevel::Info, "a computer with an older korvane tried to pair; it was refused"},
         Emit{PairFailedEvent{outdated_here()}}, failed(PairFailReason::Outdated)});
  }
  const auto check = setup_.window->check_proof(token_, setup_.joiner, setup_.listener, spake_key_,
                                                *setup_.exported, confirm.mac);
  switch (check.kind) {
    case pair::ProofCheck::Kind::Refused:
      return end(failure(PairError::Expired{}), {failed(check.reason)});
    case pair::ProofCheck::Kind::Wrong: {
      std::vector<Command> commands;
      if (check.tries_left > 0) {
        commands = {Log{LogLevel::Info, fmt::format("a wrong pairing code was typed; {} tries left",
                                                    check.tries_left)},
                    Emit{PairFailedEvent{wrong_code_here(check.tries_left)}},
                    failed(PairFailReason::WrongCode)};
      } else {
        commands = {Log{LogLevel::Info, "three wrong codes closed the pairing window"},
                    Emit{PairFailedEvent{burned_here()}}};
        if (setup_.window->close(true, token_)) {
          commands.emplace_back(std::in_place_type<Announce>);
          commands.emplace_back(std::in_place_type<Emit>, PairWindowClosedEvent{});
        }
        commands.emplace_back(failed(PairFailReason::Burned));
      }
      return end_after_close(failure(PairError::WrongCode{}), std::move(commands));
    }
    case pair::ProofCheck::Kind::Match:
      break;
  }
  Confirm answer{confirm_mac(spake_key_, ConfirmRole::Listener, setup_.joiner, setup_.listener,
                             *setup_.exported),
                 listener_nonce_};
  state_ = State::AwaitHello;
  joiner_nonce_ = *confirm.nonce;
  return {{WriteFrame{std::move(answer)}}, Next::ReadFrame};
}

Step ListenExchange::on_hello(const PairHello& hello) {
  if (!setup_.window->take_window(token_)) {
    return end(failure(PairError::Expired{}), {failed(PairFailReason::NoWindow)});
  }
  const auto check =
      check_code(setup_.joiner, setup_.listener, *setup_.exported, joiner_nonce_, listener_nonce_);
  PairedPeer peer{kr_core::id::SeatName::from_host(hello.seat_name), setup_.joiner, check,
                  hello.platform};
  std::vector<Command> commands{
      Log{LogLevel::Info, fmt::format("paired with {} ({}), which typed the code; its check code "
                                      "is {}",
                                      peer.name, peer.peer, check)},
      Emit{PairedEvent{peer}},
      Emit{PairWindowClosedEvent{}},
      Announce{},
      EnsureRedial{setup_.joiner, kRedialAfterPairingMs, false},
      WriteFrame{PairHello{setup_.seat_name.str(), setup_.platform}},
  };
  return end_after_close({Kind::Paired, std::nullopt}, std::move(commands));
}

}  // namespace kr_link::net::pairing
