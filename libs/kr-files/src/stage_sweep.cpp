// Clearing staging left behind: a transfer that stopped half-way keeps its staging so the same
// offer can continue; after a week without that offer coming again, it goes.

#include <fmt/format.h>

#include "kr_core/files.hpp"
#include "kr_files/stage.hpp"
#include "kr_rt/log.hpp"
#include "kr_sys/clock.hpp"
#include "kr_sys/files.hpp"

namespace kr_files::stage {
namespace {

namespace files = kr_sys::files;

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// When the staging's offer was last prepared: its digest file's time, else the folder's, else
// `now` (so it is not taken for stale).
std::int64_t staged_at(const std::filesystem::path& stage, std::int64_t now_ns) {
  files::EntryInfo info;
  if (!files::entry_info(stage / kDigestFile, false, info)) return info.mtime_ns;
  if (!files::entry_info(stage, false, info)) return info.mtime_ns;
  return now_ns;
}

}  // namespace

std::uint64_t sweep_stale_stages(const std::filesystem::path& root, std::int64_t now_ns) {
  std::uint64_t removed = 0;
  std::vector<std::string> receive_folders;
  if (files::list_folder(root, receive_folders)) return 0;
  for (const auto& name : receive_folders) {
    const std::filesystem::path incoming = root / name / kIncomingFolder;
    std::vector<std::string> stages;
    if (files::list_folder(incoming, stages)) continue;
    for (const auto& stage_name : stages) {
      // Only what staging made is ever removed here.
      if (!kr_core::files::OfferId::from_hex(stage_name)) continue;
      const std::filesystem::path stage = incoming / stage_name;
      const std::int64_t at = staged_at(stage, now_ns);
      if (at > now_ns) continue;
      // `at` is not after now, so the unsigned difference is the true age, however far apart.
      const std::uint64_t age_ns =
          static_cast<std::uint64_t>(now_ns) - static_cast<std::uint64_t>(at);
      const bool stale = age_ns >= static_cast<std::uint64_t>(kStaleSeconds * kNsPerSecond);
      if (stale && !files::remove_tree(stage)) ++removed;
    }
    // Only an empty one goes.
    (void)files::remove_folder(incoming);
  }
  if (removed > 0) {
    kr_rt::log::info("kr_files::stage",
                     fmt::format("{} transfers of files interrupted more than a week ago were "
                                 "cleared",
                                 removed));
  }
  return removed;
}

std::uint64_t sweep_stale_stages(const std::filesystem::path& root) {
  return sweep_stale_stages(root, kr_sys::unix_ms_now() * 1'000'000);
}

}  // namespace kr_files::stage
