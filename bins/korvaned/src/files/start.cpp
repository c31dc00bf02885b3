// Start-up's part of file transfer: the downloads folder, the free-space probe, the link's
// dialer and the service the engine is given.

#include "files/start.hpp"

#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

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

std::filesystem::path downloads_folder(const kr_store::EnvLookup& env) {
  if (auto home = env("KORVANE_HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / "downloads";
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    if (auto xdg = xdg_download_dir(env, *home)) return *xdg;
    return std::filesystem::path(*home) / "Downloads";
  }
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "korvane-downloads";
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

std::shared_ptr<TransfersService> start_files(const asio::any_io_executor& ex,
                                              const asio::any_io_executor& blocking,
                                              std::shared_ptr<kr_store::SharedRoster> roster,
                                              std::shared_ptr<kr_link::net::QuicLink> link,
                                              std::filesystem::path downloads) {
  Transfers::Setup setup;
  setup.roster = std::move(roster);
  setup.downloads = std::move(downloads);
  setup.free_space = free_space;
  Transfers::Sending sending;
  sending.dialer = std::make_shared<LinkFilesDialer>(std::move(link));
  sending.blocking = blocking;
  auto transfers = std::make_shared<Transfers>(std::move(setup), std::move(sending));
  return std::make_shared<TransfersService>(ex, std::move(transfers));
}

}  // namespace korvaned::files
