// The clipboard files folder keeps the offer just received and the newest one before it:
// enough for a paste that is still under way, never a pile. Only what clipboard offers made
// there goes: folders named by an offer id that belong to this user.

#include <algorithm>
#include <tuple>
#include <utility>

#include "kr_core/files.hpp"
#include "kr_files/stage.hpp"
#include "kr_sys/files.hpp"
#include "kr_sys/process.hpp"
#include "receive_folder.hpp"

namespace kr_files::stage {

void tidy_clipboard(const ReceiveFolder& clipboard_folder, const std::string& keep) {
  namespace files = kr_sys::files;
  // Hidden by its leading dot: nothing to mark.
  files::File folder;
  if (open_receive_folder(clipboard_folder, false, 0, folder)) return;
  std::vector<std::string> names;
  if (files::list_folder_in(folder, names)) return;
  const std::uint32_t user = kr_sys::this_process().effective_user_id();
  std::vector<std::pair<std::int64_t, std::string>> older;
  for (auto& name : names) {
    if (name == keep || !kr_core::files::OfferId::from_hex(name)) continue;
    files::EntryInfo info;
    if (files::entry_info_in(folder, name, info) || info.kind != files::EntryInfo::Kind::folder ||
        info.owner != user) {
      continue;
    }
    older.emplace_back(info.mtime_ns, std::move(name));
  }
  if (older.size() < 2) return;
  // Oldest first, equal times by name; the last one stays.
  std::sort(older.begin(), older.end());
  older.pop_back();
  for (const auto& [at, name] : older) (void)files::remove_tree_in(folder, name);
}

}  // namespace kr_files::stage
