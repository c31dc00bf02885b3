#pragma once
// What start-up needs to run file transfer: where received files go, how free room is read, and
// how sending tasks dial files connections over the link.

#include <asio/any_io_executor.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/worker_event.hpp"
#include "files/service.hpp"
#include "files/transfers.hpp"
#include "kr_link/net/quic_link.hpp"
#include "kr_store/dirs.hpp"
#include "kr_store/roster_writer.hpp"

namespace korvaned::files {

// The folder received files go under: KORVANE_HOME/downloads when that is set, else the user's
// download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs), else ~/Downloads, else, with no home
// folder, korvaned's data folder `data`.
std::filesystem::path downloads_folder(const kr_store::EnvLookup& env,
                                       const std::filesystem::path& data);

// The bytes free to this user on the volume of `path`.
kr_core::Result<std::uint64_t, std::string> free_space(const std::filesystem::path& path);

// Dials files connections through the link, its error as the text.
class LinkFilesDialer final : public FilesDialer {
 public:
  explicit LinkFilesDialer(std::shared_ptr<kr_link::net::QuicLink> link) : link_(std::move(link)) {}
  asio::awaitable<kr_core::Result<kr_link::quic::Connection, std::string>> dial(
      const kr_core::id::SeatId& seat) override;

 private:
  std::shared_ptr<kr_link::net::QuicLink> link_;
};

// The shared transfer state and the engine's service over it, for a started link. When the
// link's incoming files connections are given, staging left a week or more is cleared first,
// and then they are taken.
std::shared_ptr<TransfersService> start_files(
    const asio::any_io_executor& ex, const asio::any_io_executor& blocking,
    std::shared_ptr<kr_store::SharedRoster> roster, std::shared_ptr<kr_link::net::QuicLink> link,
    std::filesystem::path downloads,
    std::optional<kr_rt::Receiver<kr_link::net::FileConnection>> incoming);

// The hook that brings received clipboard files to the engine as a worker event.
Transfers::ClipboardHook clipboard_hook(kr_rt::Sender<engine::WorkerEvent> worker_tx);

}  // namespace korvaned::files
