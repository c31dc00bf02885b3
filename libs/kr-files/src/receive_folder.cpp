// The folders received files go through: the receive folder and the sending computer's folder
// are this user's alone to write, and every folder below the user's own is entered without
// following a link, so that another user's link cannot lead received files, or the clean-ups,
// into folders the user never chose.

#include "receive_folder.hpp"

#include <fmt/format.h>

#include "kr_sys/process.hpp"
#include "stage_failure.hpp"

namespace kr_files::stage {
namespace {

namespace files = kr_sys::files;

constexpr std::uint32_t kOthersWrite = 0022;

// Why a checked folder is not the user's alone to write; none when it is.
std::optional<std::string> not_the_users_alone(const files::File& folder,
                                               const std::filesystem::path& path) {
  files::FileInfo info;
  if (auto ec = files::info(folder, info)) return failed_at("{} cannot be looked at", path, ec);
  if (info.owner != kr_sys::this_process().effective_user_id()) {
    return fmt::format(
        "{} belongs to another user (uid {}), so korvaned will not receive files there: it must "
        "belong to the user korvaned runs as",
        path.string(), info.owner);
  }
  if ((info.mode & kOthersWrite) != 0) {
    return fmt::format(
        "{} can be written by other users, so korvaned will not receive files there: make it "
        "writable by its owner alone (chmod go-w)",
        path.string());
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path ReceiveFolder::path() const {
  std::filesystem::path out = root;
  for (const auto& part : parts) out /= part;
  return out;
}

ReceiveFolder ReceiveFolder::inside(std::string name) const {
  ReceiveFolder out = *this;
  out.parts.push_back(std::move(name));
  return out;
}

std::optional<std::string> enter_folder(const files::File& parent, const std::string& name,
                                        const std::filesystem::path& path, bool create,
                                        std::uint32_t mode, files::File& out) {
  const std::error_code ec = files::open_folder_in(parent, name, create, mode, out);
  if (!ec) return std::nullopt;
  files::EntryInfo info;
  if (ec == std::errc::not_a_directory && !files::entry_info_in(parent, name, info) &&
      info.kind == files::EntryInfo::Kind::link) {
    return fmt::format(
        "{} is a symbolic link, so korvaned will not receive files through it: remove it",
        path.string());
  }
  return failed_at(create ? "{} cannot be made" : "{} cannot be opened", path, ec);
}

std::optional<std::string> open_receive_folder(const ReceiveFolder& where, bool create,
                                               std::uint32_t mode, files::File& out) {
  if (create) {
    if (auto ec = files::create_folders(where.root, kFolderMode)) {
      return failed_at("{} cannot be made", where.root, ec);
    }
  }
  files::File at;
  if (auto ec = files::open_folder(where.root, at)) {
    return failed_at(create ? "{} cannot be made" : "{} cannot be opened", where.root, ec);
  }
  std::filesystem::path path = where.root;
  for (std::size_t i = 0; i < where.parts.size(); ++i) {
    path /= where.parts[i];
    const bool checked = i < where.checked;
    files::File next;
    if (auto failed = enter_folder(at, where.parts[i], path, create,
                                   checked ? kReceiveFolderMode : mode, next)) {
      return failed;
    }
    if (checked) {
      if (auto refused = not_the_users_alone(next, path)) return refused;
    }
    at = std::move(next);
  }
  out = std::move(at);
  return std::nullopt;
}

}  // namespace kr_files::stage
