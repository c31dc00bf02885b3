#include "kr_store/own_folders.hpp"

#include <algorithm>
#include <system_error>

#include "kr_store/write_whole.hpp"
#include "kr_sys/files.hpp"

namespace kr_store {
namespace {

namespace files = kr_sys::files;
using Kind = files::EntryInfo::Kind;

constexpr std::uint32_t kOthersWrite = 0022;
constexpr std::uint32_t kOthersAny = 0077;

kr_core::Status<std::string> refuse(const std::filesystem::path& at, std::string_view why) {
  return kr_core::Err{at.string() + " " + std::string(why)};
}

kr_core::Status<std::string> check_owner_and_writers(const std::filesystem::path& at,
                                                     const files::EntryInfo& info,
                                                     std::uint32_t user, std::string_view what) {
  if (info.owner != user) {
    return refuse(at, "belongs to another user (uid " + std::to_string(info.owner) +
                          "), so korvaned will not use it: korvane's " + std::string(what) +
                          " must belong to the user korvaned runs as");
  }
  if ((info.mode & kOthersWrite) != 0) {
    return refuse(at,
                  "can be written by other users, so korvaned will not use it: make it "
                  "writable by its owner alone (chmod go-w)");
  }
  return kr_core::kOk;
}

// Checks a folder that exists; a missing one passes when `missing_ok` (it is made later).
kr_core::Status<std::string> check_folder(const std::filesystem::path& dir, std::uint32_t user,
                                          bool missing_ok) {
  files::EntryInfo info;
  std::error_code ec = files::entry_info(dir, true, info);
  if (ec == std::errc::no_such_file_or_directory && missing_ok) return kr_core::kOk;
  if (ec) return refuse(dir, "cannot be looked at (" + ec.message() + ")");
  if (info.kind != Kind::folder) {
    return refuse(dir, "is not a folder, so korvaned cannot keep its files there");
  }
  if (auto checked = check_owner_and_writers(dir, info, user, "folders"); !checked) {
    return checked;
  }
  if ((info.mode & kOthersAny) != 0) {
    if (auto failed = files::set_mode(dir, kFolderMode)) {
      return refuse(dir, "cannot be made private (" + failed.message() + ")");
    }
  }
  return kr_core::kOk;
}

kr_core::Status<std::string> secure_log(const std::filesystem::path& log, std::uint32_t user) {
  files::EntryInfo info;
  std::error_code ec = files::entry_info(log, false, info);
  if (ec == std::errc::no_such_file_or_directory) return kr_core::kOk;
  if (ec) return refuse(log, "cannot be looked at (" + ec.message() + ")");
  if (info.kind == Kind::link) {
    return refuse(log,
                  "is a symbolic link, so korvaned will not write its log through it: "
                  "remove it");
  }
  if (info.kind != Kind::file) {
    return refuse(log, "is not a plain file, so korvaned cannot write its log there");
  }
  if (auto checked = check_owner_and_writers(log, info, user, "log"); !checked) return checked;
  if ((info.mode & kOthersAny) != 0) {
    if (auto failed = files::set_mode(log, kSecretFileMode)) {
      return refuse(log, "cannot be made private (" + failed.message() + ")");
    }
  }
  return kr_core::kOk;
}

}  // namespace

std::vector<std::filesystem::path> own_folders(const Dirs& dirs) {
  std::vector<std::filesystem::path> out;
  for (const std::filesystem::path& dir :
       {dirs.config.parent_path(), dirs.config, dirs.data.parent_path(), dirs.data, dirs.logs,
        dirs.run}) {
    if (dir.empty() || std::find(out.begin(), out.end(), dir) != out.end()) continue;
    out.push_back(dir);
  }
  return out;
}

kr_core::Status<std::string> secure_own_folders(const Dirs& dirs, std::uint32_t user) {
  const std::vector<std::filesystem::path> folders = own_folders(dirs);
  // Everything that is there is checked before anything is made, so a refused home gets
  // nothing new.
  for (const std::filesystem::path& dir : folders) {
    if (auto checked = check_folder(dir, user, true); !checked) return checked;
  }
  if (auto checked = secure_log(Dirs::log_file(dirs.logs), user); !checked) return checked;
  for (const std::filesystem::path& dir : folders) {
    files::EntryInfo info;
    if (files::entry_info(dir, true, info) != std::errc::no_such_file_or_directory) continue;
    if (auto made = create_folders(dir); !made) return kr_core::Err{made.error().message()};
    if (auto checked = check_folder(dir, user, false); !checked) return checked;
  }
  return kr_core::kOk;
}

}  // namespace kr_store
