#pragma once

#include "kr_core/id.hpp"
#include "kr_core/platform.hpp"
#include "kr_core/result.hpp"
#include "kr_link/net/pairing/exchange_step.hpp"
#include "kr_link/net/pairing/proof.hpp"
#include "kr_link/net/pairing/spake2.hpp"
#include "kr_link/pair/pair_code.hpp"
#include "kr_link/pair/pair_error.hpp"

#include <optional>
#include <string>

namespace kr_link::net::pairing {

using JoinOutcome = kr_core::Result<PairedPeer, pair::PairError>;

// What the joining task does once an attempt has ended, however it ended (the exchange's own
// outcome, or a failure before it such as a window not found): its log line, the event for the
// engine and, after a pairing, the first dial to the new computer.
std::vector<Command> join_report(const JoinOutcome& outcome);

// The joining side of one pairing connection: the computer where the code was typed. The
// connection is up; the exchange opens the stream and speaks first.
class JoinExchange {
 public:
  struct Setup {
    pair::PairCode code;
    kr_core::id::SeatId joiner;  // this computer's key
    kr_core::id::SeatName seat_name;
    kr_core::Platform platform = kr_core::Platform::Other;
    std::string target;  // the address or name the messages name
    // The listening side's key from its certificate; none when it presented none.
    std::optional<kr_core::id::SeatId> listener;
    // The connection's exported keying material; none when the export failed.
    std::optional<Secret> exported;
  };

  explicit JoinExchange(Setup setup);
  JoinExchange(const JoinExchange&) = delete;
  JoinExchange& operator=(const JoinExchange&) = delete;
  ~JoinExchange();

  Step begin();
  Step on_frame(const PairFrame& frame);
  Step on_bad_frame();
  Step on_read_failed();
  Step on_write_failed();
  // The exchange's 30 s ran out.
  Step on_deadline();

  // Set once the exchange is over (Next::Done).
  const std::optional<JoinOutcome>& outcome() const { return outcome_; }

 private:
  enum class State : std::uint8_t { Start, AwaitPake, AwaitConfirm, AwaitHello, Done };

  template <class Exchange>
  friend std::optional<Step> take_awaited(Exchange& exchange, const PairFrame& frame);

  Step on_pake(const Pake& pake);
  Step on_confirm(const Confirm& confirm);
  Step on_hello(const PairHello& hello);
  Step fail(pair::PairError error);
  Step broke_off() { return fail(pair::PairError::BrokeOff{setup_.target}); }

  Setup setup_;
  State state_ = State::Start;
  std::optional<Spake2> spake_;
  std::optional<JoinOutcome> outcome_;
  Secret commit_{};
  Secret spake_key_{};
  Secret joiner_nonce_{};
  Secret listener_nonce_{};
};

}  // namespace kr_link::net::pairing
