#include "kr_audio/mute_marker.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>

#include "kr_core/proto/utf8.hpp"
#include "kr_rt/log.hpp"
#include "kr_sys/files.hpp"

namespace kr_audio {

namespace {

constexpr std::string_view kOutputKey = "output=";
constexpr std::uint32_t kFileMode = 0600;
constexpr std::uint32_t kFolderMode = 0700;
// Far more than any list of outputs; a larger file is not one this program wrote.
constexpr std::size_t kMaxMarkerBytes = 1 << 20;

std::error_code read_whole(const std::filesystem::path& path, std::string& out) {
  kr_sys::files::File f;
  if (auto ec = kr_sys::files::open_read(path, f)) return ec;
  std::array<std::byte, 4096> buf{};
  for (;;) {
    std::size_t got = 0;
    if (auto ec = kr_sys::files::read_some(f, buf, got)) return ec;
    if (got == 0) return {};
    if (out.size() + got > kMaxMarkerBytes) return std::make_error_code(std::errc::file_too_large);
    out.append(reinterpret_cast<const char*>(buf.data()), got);
  }
}

}  // namespace

std::vector<std::string> parse_marker(std::string_view text) {
  std::vector<std::string> ids;
  bool first = true;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kMuteMarkerHeader) return {};
      first = false;
      continue;
    }
    if (line.size() > kOutputKey.size() && line.substr(0, kOutputKey.size()) == kOutputKey) {
      ids.emplace_back(line.substr(kOutputKey.size()));
    }
  }
  return ids;
}

std::vector<std::string> read_marker(const std::filesystem::path& path) {
  std::string text;
  auto ec = read_whole(path, text);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (!ec && !kr_core::proto::is_utf8(text)) {
    ec = std::make_error_code(std::errc::illegal_byte_sequence);
  }
  if (ec) {
    kr_rt::log::warn(kMuteLogTarget,
                     fmt::format("sound: {} could not be read: {}", path.string(), ec.message()));
    return {};
  }
  return parse_marker(text);
}

std::error_code write_marker(const std::vector<std::string>& ids,
                             const std::filesystem::path& path) {
  if (ids.empty()) {
    (void)remove_if_present(path);
    return {};
  }
  std::string text(kMuteMarkerHeader);
  text += '\n';
  for (const auto& id : ids) {
    text += kOutputKey;
    text += id;
    text += '\n';
  }
  const auto folder = path.parent_path();
  if (folder.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (auto ec = kr_sys::files::create_folders(folder, kFolderMode)) return ec;
  auto temp = path;
  temp += ".new";
  {
    kr_sys::files::File f;
    if (auto ec = kr_sys::files::open_read_write(temp, kFileMode, f)) return ec;
    if (auto ec = kr_sys::files::truncate_existing(temp)) return ec;
    if (auto ec = kr_sys::files::write_all(f, std::as_bytes(std::span(text)))) return ec;
    if (auto ec = kr_sys::files::sync(f)) return ec;
  }
  if (auto ec = kr_sys::files::rename_replace(temp, path)) return ec;
  (void)kr_sys::files::sync_folder(folder);
  return {};
}

std::error_code remove_if_present(const std::filesystem::path& path) {
  auto ec = kr_sys::files::remove_file(path);
  if (!ec || ec == std::errc::no_such_file_or_directory) return {};
  kr_rt::log::warn("kr_audio",
                   fmt::format("sound: {} could not be removed: {}", path.string(), ec.message()));
  return ec;
}

}  // namespace kr_audio
