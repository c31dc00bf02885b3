// Start-up's part of file transfer: the downloads folder, the free-space probe, the link's
// dialer and the service the engine is given.

#include "files/start.hpp"

#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "files/recv.hpp"
#include "kr_files/stage.hpp"

namespace korvaned::files {

namespace {

// XDG_DOWNLOAD_DIR from user-dirs.dirs: "$HOME/..." or an absolute path; none when not set.
std::optional<std::filesystem::path> xdg_download_dir(const kr_store::EnvLookup& env,
                                                      const std::filesystem::path& home) {
  std::filesystem::path config;
  if (auto c = env("XDG_CONFIG_HOME"); c && !c->empty() && c->front() == '/') {
    config = *c;
  } else {
    config = home / ".config";
  }
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
  while (std::getline(in, line)) {
    if (!line.starts_with(kKey) || line.back() != '"') continue;
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    if (value.starts_with("$HOME/")) return home / value.substr(6);
    if (value.starts_with("/")) return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path downloads_folder(const kr_store::EnvLookup& env,
                                       const std::filesystem::path& data) {
  if (auto home = env("KORVANE_HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / "downloads";
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    if (auto xdg = xdg_download_dir(env, *home)) return *xdg;
    return std::filesystem::path(*home) / "Downloads";
  }
  // Never the shared temporary folder, where other users could make the folders first.
  return data;
}

kr_core::Result<std::uint64_t, std::string> free_space(const std::filesystem::path& path) {
  auto bytes = kr_files::stage::free_space(path);
  if (!bytes) return kr_core::Err(bytes.error().message());
  return *bytes;
}

asio::awaitable<kr_core::Result<kr_link::quic::Connection, std::string>> LinkFilesDialer::dial(
    const kr_core::id::SeatId& seat) {
  auto conn = co_await link_->dial_files(seat);
  if (!conn) co_return kr_core::Err(conn.error().message());
  co_return std::move(conn).value();
}

std::shared_ptr<TransfersService> start_files(
    const asio::any_io_executor& ex, const asio::any_io_executor& blocking,
    std::shared_ptr<kr_store::SharedRoster> roster, std::shared_ptr<kr_link::net::QuicLink> link,
    std::filesystem::path downloads,
    std::optional<kr_rt::Receiver<kr_link::net::FileConnection>> incoming) {
  Transfers::Setup setup;
  setup.roster = std::move(roster);
  setup.downloads = std::move(downloads);
  setup.free_space = free_space;
  Transfers::Sending sending;
  sending.dialer = std::make_shared<LinkFilesDialer>(std::move(link));
  sending.blocking = blocking;
  auto transfers = std::make_shared<Transfers>(std::move(setup), std::move(sending));
  if (incoming) {
    asio::co_spawn(
        ex,
        [](std::shared_ptr<Transfers> t,
           kr_rt::Receiver<kr_link::net::FileConnection> queue) -> asio::awaitable<void> {
          // Sweeping takes no lock: it runs before any offer can reach the staging.
          auto sweep = [root = kr_files::stage::ReceiveFolder{
                            t->downloads(), {std::string(recv::kReceiveFolder)}, 1}] {
            return kr_files::stage::sweep_stale_stages(root);
          };
          (void)co_await recv::on_pool<std::uint64_t>(*t, std::move(sweep));
          co_await recv::take_connections(std::move(queue), std::move(t));
        }(transfers, std::move(*incoming)),
        asio::detached);
  }
  return std::make_shared<TransfersService>(ex, std::move(transfers));
}

Transfers::ClipboardHook clipboard_hook(kr_rt::Sender<engine::WorkerEvent> worker_tx) {
  return [tx = std::move(worker_tx)](std::vector<std::filesystem::path> paths,
                                     const kr_core::id::SeatId& seat) mutable {
    engine::worker::FilesForClipboard event;
    event.seat = seat;
    for (auto& p : paths) event.paths.push_back(p.string());
    (void)tx.try_send(engine::WorkerEvent(std::move(event)));
  };
}

}  // namespace korvaned::files
