#pragma once
// The accept loop: every attempt another computer makes arrives here and is refused, asked to
// prove its address (Retry), or accepted with a handshake of its own and handed on; and the
// handler of an accepted attempt, which waits for its handshake and dispatches by protocol.

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "kr_link/quic/admission.hpp"
#include "kr_link/quic/endpoint.hpp"

namespace kr_link::quic {

// What the accept loop needs of the link's shared state. The link implements it over its own
// mutex; each call takes that mutex only for its own check and count, never across a wait.
class AcceptGate {
 public:
  virtual ~AcceptGate() = default;
  virtual bool shutting_down() const = 0;
  // Counts an incoming handshake: the known row when a known computer last connected from
  // this address, the stranger row otherwise. False: refused.
  virtual bool admit_handshake(const AdmissionKey& key) = 0;
  virtual void release_handshake(const AdmissionKey& key) = 0;
  // Counts a pairing connection under way (limits 8 / 2 / 4). False: refused.
  virtual bool admit_pairing(const AdmissionKey& key) = 0;
  virtual void release_pairing(const AdmissionKey& key) = 0;
};

// One admitted handshake; releasing it (or dropping it) uncounts it exactly once.
class AdmissionGuard {
 public:
  enum class Kind { Handshake, Pairing };
  AdmissionGuard() = default;
  AdmissionGuard(std::shared_ptr<AcceptGate> gate, AdmissionKey key, Kind kind)
      : gate_(std::move(gate)), key_(std::move(key)), kind_(kind) {}
  AdmissionGuard(AdmissionGuard&& o) noexcept { *this = std::move(o); }
  AdmissionGuard& operator=(AdmissionGuard&& o) noexcept;
  AdmissionGuard(const AdmissionGuard&) = delete;
  AdmissionGuard& operator=(const AdmissionGuard&) = delete;
  ~AdmissionGuard() { release(); }
  void release();
  bool held() const { return gate_ != nullptr; }

 private:
  std::shared_ptr<AcceptGate> gate_;
  AdmissionKey key_;
  Kind kind_ = Kind::Handshake;
};

// Where an accepted connection goes once its handshake finished. Each runs in the handler's
// task; `files` must not wait (false: no room, the connection is closed with code 8).
struct IncomingRoutes {
  std::function<asio::awaitable<void>(Connection)> link;
  std::function<asio::awaitable<void>(Connection, PublicKey)> pair;
  std::function<bool(Connection, PublicKey)> files;
  // How a computer is named in log lines (its seat name, else its fingerprint).
  std::function<std::string(const PublicKey&)> peer_name;
  PublicKey own_key{};
};

// Application close codes this part sends.
inline constexpr std::uint64_t kCloseProtocolBroken = 3;
inline constexpr std::uint64_t kClosePairingDone = 5;
inline constexpr std::uint64_t kCloseFilesBusy = 8;

inline constexpr std::chrono::seconds kIncomingHandshakeLimit{3};
inline constexpr std::chrono::seconds kPairingLimit{30};

// Called with each accepted, still-connecting attempt and its admission; must not wait (it
// spawns the handler's task).
using OnConnecting = std::function<void(Connection, AdmissionGuard)>;

// Decides one attempt without waiting.
void take_incoming(Incoming attempt, const std::shared_ptr<AcceptGate>& gate,
                   const ServerConfig& base, const OnConnecting& on_connecting);

// Runs until the endpoint is closed.
asio::awaitable<void> accept_loop(std::shared_ptr<Endpoint> endpoint,
                                  std::shared_ptr<AcceptGate> gate, ServerConfig base,
                                  OnConnecting on_connecting);

// The incoming-connection handler: waits at most 3 s for the handshake, releases the
// admission, and dispatches by protocol.
asio::awaitable<void> handle_incoming(Connection conn, AdmissionGuard guard,
                                      std::shared_ptr<AcceptGate> gate, IncomingRoutes routes);

}  // namespace kr_link::quic
