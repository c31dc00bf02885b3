#pragma once
// The working link: the Link operations over the link's context, and link start, which
// binds the one UDP port, installs the listening side, and hands back the handle with the
// receiving end of the engine's event queue.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kr_core/chord.hpp"
#include "kr_core/id.hpp"
#include "kr_core/platform.hpp"
#include "kr_core/result.hpp"
#include "kr_link/link.hpp"
#include "kr_link/link_event.hpp"
#include "kr_link/net/dial_files.hpp"
#include "kr_link/net/link_context.hpp"
#include "kr_link/quic/identity.hpp"

namespace kr_link::net {

namespace pairing {
class WindowKeeper;
}
class LinkPairingHost;

inline constexpr std::uint16_t kDefaultPort = 47400;

struct LinkOptions {
  kr_core::id::SeatName seat_name;
  std::string app_version;
  std::shared_ptr<const RosterView> roster;
  Seed secret{};  // wiped by start on every path
  kr_core::id::SeatId seat_key;
  std::optional<kr_core::chord::KeyChord> panic;
  std::uint16_t port = kDefaultPort;
  kr_core::Platform platform = kr_core::Platform::Linux;
  // Runs the calls that may stall (name lookups, interface listings): the runtime's blocking
  // pool. None: the link keeps one thread of its own for them.
  std::optional<asio::any_io_executor> blocking;
};

struct LinkNetOptions {
  std::chrono::milliseconds idle{15'000};
  bool mdns = true;
  std::optional<asio::ip::address> bind;  // none: every IPv6 and IPv4 address
  // Serves the files connections this computer dials to send files, and the tasks sending
  // them, apart from the loop that carries keys: best a thread of its own. None: they are
  // served with the rest, as the files connections other computers dial here always are.
  std::optional<asio::any_io_executor> bulk;
};

class QuicLink final : public Link {
 public:
  QuicLink(std::shared_ptr<LinkContext> shared, std::shared_ptr<LinkPairingHost> pairing,
           kr_rt::Receiver<FileConnection> files);
  ~QuicLink() override;  // shuts the link down

  kr_core::id::SeatId seat_key() const override;
  std::optional<asio::ip::udp::endpoint> listen_addr() const override;
  std::vector<kr_core::id::SeatId> connected() const override;
  LinkStatus send(const kr_core::id::SeatId& to, kr_core::msg::ControlMessage m) override;
  LinkStatus send_key(const kr_core::id::SeatId& to, const KeyRecord& r) override;
  LinkStatus send_datagram(const kr_core::id::SeatId& to, const InputDatagram& d) override;
  LinkStatus send_clipboard(const kr_core::id::SeatId& to, ClipboardItem item) override;
  LinkStatus send_image(const kr_core::id::SeatId& to, ClipboardImage image) override;
  LinkStatus send_audio(const kr_core::id::SeatId& to, kr_core::msg::AudioFrame f) override;
  LinkStatus dial(const kr_core::id::SeatId& seat) override;
  void keep_dialing(const kr_core::id::SeatId& seat) override;
  void forget(const kr_core::id::SeatId& seat) override;
  kr_core::Result<PairingWindow, LinkError> open_pairing_window() override;
  LinkStatus join_pairing(pair::PairCode code, std::optional<std::string> typed) override;
  void close_pairing_window() override;
  void sleep() override;
  void wake() override;
  void shutdown() override;
  // Shuts the link down and resumes once every task it started has ended (the pairing
  // window's timer included). Never from one of the link's own tasks.
  asio::awaitable<void> async_shutdown();
  // The link's tasks running now, its connections' included.
  std::size_t task_count() const;

  // Dials a files connection to a connected computer, at the address its link connection
  // reaches it, with the files protocol and transport; the handshake gets 6 s. The error's
  // text is for people as it stands. The connection closes with 0 once nothing holds it.
  asio::awaitable<kr_core::Result<quic::Connection, LinkError>> dial_files(
      kr_core::id::SeatId seat);

  // The incoming file-transfer connections; the first call takes them, later ones get none.
  std::optional<kr_rt::Receiver<FileConnection>> take_file_connections();

  const std::shared_ptr<LinkContext>& shared() const { return shared_; }

 private:
  // Queues one item for `to` on the queue `pick` chooses from its entry.
  template <class T, class Pick>
  LinkStatus queue(const kr_core::id::SeatId& to, T item, Pick pick);
  LinkStatus not_connected_or_not_paired(const kr_core::id::SeatId& to) const;

  std::shared_ptr<LinkContext> shared_;
  std::shared_ptr<pairing::WindowKeeper> keeper_;
  std::shared_ptr<LinkPairingHost> pairing_;
  std::mutex files_mu_;
  std::optional<kr_rt::Receiver<FileConnection>> files_;
};

struct StartedLink {
  std::shared_ptr<QuicLink> link;
  LinkEventReceiver events;
};

// Starts the link on `ex`. `limits` are the sessions' time limits (tests shorten them).
kr_core::Result<StartedLink, LinkError> start(const asio::any_io_executor& ex, LinkOptions options,
                                              LinkNetOptions net, SessionLimits limits = {});

}  // namespace kr_link::net
