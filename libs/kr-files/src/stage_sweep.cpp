// Clearing staging left behind: a transfer that stopped half-way keeps its staging so the same
// offer can continue; after a week without that offer coming again, it goes.

#include <fmt/format.h>

#include "kr_core/files.hpp"
#include "kr_files/stage.hpp"
#include "kr_rt/log.hpp"
#include "kr_sys/clock.hpp"
#include "kr_sys/files.hpp"
#include "receive_folder.hpp"

namespace kr_files::stage {
namespace {

namespace files = kr_sys::files;

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// When the staging `name` in the open incoming folder was last prepared: its digest file's
// time, else the folder's, else `now` (so it is not taken for stale).
std::int64_t staged_at(const files::File& incoming, const std::string& name, std::int64_t now_ns) {
  files::EntryInfo info;
  files::File stage;
  if (!files::open_folder_in(incoming, name, false, 0, stage) &&
      !files::entry_info_in(stage, std::string(kDigestFile), info)) {
    return info.mtime_ns;
  }
  if (!files::entry_info_in(incoming, name, info)) return info.mtime_ns;
  return now_ns;
}

// Removes the stale staging folders of the incoming folder inside `folder`, and the incoming
// folder when that leaves it empty; how many went.
std::uint64_t sweep_incoming(const files::File& folder, std::int64_t now_ns) {
  const std::string incoming_name(kIncomingFolder);
  files::File incoming;
  if (files::open_folder_in(folder, incoming_name, false, 0, incoming)) return 0;
  std::vector<std::string> stages;
  if (files::list_folder_in(incoming, stages)) return 0;
  std::uint64_t removed = 0;
  for (const auto& stage_name : stages) {
    // Only what staging made is ever removed here.
    if (!kr_core::files::OfferId::from_hex(stage_name)) continue;
    const std::int64_t at = staged_at(incoming, stage_name, now_ns);
    if (at > now_ns) continue;
    // `at` is not after now, so the unsigned difference is the true age, however far apart.
    const std::uint64_t age_ns =
        static_cast<std::uint64_t>(now_ns) - static_cast<std::uint64_t>(at);
    const bool stale = age_ns >= static_cast<std::uint64_t>(kStaleSeconds * kNsPerSecond);
    if (stale && !files::remove_tree_in(incoming, stage_name)) ++removed;
  }
  incoming.close();
  // Only an empty one goes.
  (void)files::remove_in(folder, incoming_name, true);
  return removed;
}

}  // namespace

std::uint64_t sweep_stale_stages(const ReceiveFolder& receive_folder, std::int64_t now_ns) {
  files::File root;
  if (open_receive_folder(receive_folder, false, 0, root)) return 0;
  std::uint64_t removed = 0;
  std::vector<std::string> senders;
  if (files::list_folder_in(root, senders)) return 0;
  for (const auto& name : senders) {
    files::File sender;
    if (files::open_folder_in(root, name, false, 0, sender)) continue;
    removed += sweep_incoming(sender, now_ns);
    // Clipboard offers are staged inside their own folder of the clipboard files folder.
    files::File clipboard;
    std::vector<std::string> offers;
    if (files::open_folder_in(sender, std::string(kClipboardFolder), false, 0, clipboard) ||
        files::list_folder_in(clipboard, offers)) {
      continue;
    }
    for (const auto& offer : offers) {
      files::File offer_folder;
      if (!kr_core::files::OfferId::from_hex(offer) ||
          files::open_folder_in(clipboard, offer, false, 0, offer_folder)) {
        continue;
      }
      removed += sweep_incoming(offer_folder, now_ns);
    }
  }
  if (removed > 0) {
    kr_rt::log::info("kr_files::stage",
                     fmt::format("{} transfers of files interrupted more than a week ago were "
                                 "cleared",
                                 removed));
  }
  return removed;
}

std::uint64_t sweep_stale_stages(const ReceiveFolder& receive_folder) {
  return sweep_stale_stages(receive_folder, kr_sys::unix_ms_now() * 1'000'000);
}

}  // namespace kr_files::stage
