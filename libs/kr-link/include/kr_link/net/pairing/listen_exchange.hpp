#pragma once

#include "kr_core/id.hpp"
#include "kr_core/platform.hpp"
#include "kr_link/net/pairing/exchange_step.hpp"
#include "kr_link/net/pairing/proof.hpp"
#include "kr_link/net/pairing/spake2.hpp"
#include "kr_link/pair/pair_error.hpp"
#include "kr_link/pair/pair_window.hpp"

#include <optional>

namespace kr_link::net::pairing {

// How a pairing connection on the listening side ended.
struct ListenOutcome {
  enum class Kind : std::uint8_t {
    Paired,  // the new computer was reported
    Ended,   // the stream or connection ended or failed, a read timed out, a write failed
    Broken,  // a bad frame, a frame of the wrong kind, a refused SPAKE2 message, no export
    Failed,  // a pairing error: Expired, WrongCode or Outdated
  };
  Kind kind = Kind::Ended;
  std::optional<pair::PairError> error;

  // The line the connection handler logs for this outcome, if any.
  std::optional<Log> log() const;
  bool operator==(const ListenOutcome&) const = default;
};

// The listening side of one pairing connection: the computer whose window is open. Starts
// waiting for the joining side's first frame on the stream it opened.
class ListenExchange {
 public:
  struct Setup {
    pair::PairWindow* window = nullptr;  // outlives the exchange
    kr_core::id::SeatId listener;        // this computer's key
    kr_core::id::SeatName seat_name;     // this computer's name and platform, for PairHello
    kr_core::Platform platform = kr_core::Platform::Other;
    kr_core::id::SeatId joiner;  // the joining side's key from the TLS handshake
    // The connection's exported keying material; none when the export failed.
    std::optional<Secret> exported;
  };

  explicit ListenExchange(Setup setup);
  ListenExchange(const ListenExchange&) = delete;
  ListenExchange& operator=(const ListenExchange&) = delete;
  ~ListenExchange();

  Step on_frame(const PairFrame& frame);
  // A frame that could not be read or decoded, or that was too long.
  Step on_bad_frame();
  // The stream or connection failed or ended, or a read ran out of time.
  Step on_read_failed();
  Step on_write_failed();
  // The joining side closed the connection, or the close wait ran out.
  Step on_peer_closed();

  // Set once the exchange has an outcome (at Next::AwaitPeerClose or Next::Done).
  const std::optional<ListenOutcome>& outcome() const { return outcome_; }

 private:
  enum class State : std::uint8_t { AwaitPake, AwaitConfirm, AwaitHello, Closing, Done };

  template <class Exchange>
  friend std::optional<Step> take_awaited(Exchange& exchange, const PairFrame& frame);

  Step on_pake(const Pake& pake);
  Step on_confirm(const Confirm& confirm);
  Step on_hello(const PairHello& hello);
  Step idle() const;
  Step end(ListenOutcome outcome, std::vector<Command> commands = {});
  Step end_after_close(ListenOutcome outcome, std::vector<Command> commands);

  Setup setup_;
  State state_ = State::AwaitPake;
  std::optional<ListenOutcome> outcome_;
  std::uint64_t token_ = 0;
  Secret listener_nonce_{};
  Secret joiner_nonce_{};
  Secret spake_key_{};
};

}  // namespace kr_link::net::pairing
