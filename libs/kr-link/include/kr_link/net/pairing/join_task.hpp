#pragma once

#include "kr_core/id.hpp"
#include "kr_core/platform.hpp"
#include "kr_core/result.hpp"
#include "kr_link/discovery/found_service.hpp"
#include "kr_link/link_notice.hpp"
#include "kr_link/net/blocking_calls.hpp"
#include "kr_link/net/pairing/pairing_host.hpp"
#include "kr_link/net/pairing/pairing_run.hpp"
#include "kr_link/pair/pair_code.hpp"
#include "kr_link/quic/connection.hpp"
#include "kr_link/quic/host_port.hpp"
#include "kr_link/quic/task_scope.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The joining side of pairing as a task of the link: finding the computer with the window,
// dialing it, the exchange and the report.
namespace kr_link::net::pairing {

// Why a pairing dial failed, as the one-attempt dialer words it.
struct PairDialFailure {
  enum class Kind : std::uint8_t {
    NothingAnswered,
    NoWindow,  // the other side has no pairing window open
    Notice,    // a diagnosed problem (such as a VPN), passed through
    Other,     // the dialer's own words in `text`
  };
  Kind kind = Kind::Other;
  std::string text;
  LinkNotice notice;
};

// What the joining task needs of the running link.
class JoinHost : public PairingHost {
 public:
  virtual bool mdns_on() const = 0;
  virtual const discovery::FoundServices& found_services() const = 0;
  // One dial attempt for pairing: ALPN "korvane/pair/1", any key accepted, this computer's own
  // key presented. The connection is up when it answers.
  virtual asio::awaitable<kr_core::Result<Connection, PairDialFailure>> dial_pair(
      std::vector<asio::ip::udp::endpoint> addresses) = 0;
  virtual kr_core::id::SeatId seat_key() const = 0;
  virtual const kr_core::id::SeatName& seat_name() const = 0;
  virtual kr_core::Platform platform() const = 0;
  virtual bool shutting_down() const = 0;
  // Set while a joining attempt runs.
  virtual std::atomic<bool>& joining() = 0;
  // Where the typed host's name is looked up.
  virtual BlockingCalls& blocking() = 0;
};

// What the search for an open window does after a look.
enum class WindowSearch : std::uint8_t { LookAgain, NotFound, ManyWindows, DialIt };
inline constexpr std::uint64_t kSearchPollMs = 200;
// One found window is dialed only after this many whole seconds, so a second is not missed.
WindowSearch decide_window_search(std::size_t found, std::uint64_t whole_seconds_elapsed);

// Why Link::join_pairing refused at once.
struct JoinRefusal {
  enum class Kind : std::uint8_t { ShuttingDown, NotAnAddress, PairingUnderWay };
  Kind kind = Kind::ShuttingDown;
  std::string text;  // NotAnAddress: the text as passed
  bool operator==(const JoinRefusal&) const = default;
};

// Starts a joining attempt in `tasks` unless the link shuts down, the address is no address
// (checked first, whatever runs), or an attempt already runs. The outcome arrives as an event.
kr_core::Status<JoinRefusal> join_pairing(const std::shared_ptr<JoinHost>& host, TaskScope& tasks,
                                          pair::PairCode code,
                                          const std::optional<std::string>& address);

// The joining task body: the attempt, then its report; clears `joining` however it ends.
asio::awaitable<void> join_task(std::shared_ptr<JoinHost> host, pair::PairCode code,
                                std::optional<HostPort> address, PairingLimits limits = {});

}  // namespace kr_link::net::pairing
