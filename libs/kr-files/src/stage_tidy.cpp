// The clipboard files folder keeps the offer just received and the newest one before it:
// enough for a paste that is still under way, never a pile.

#include <algorithm>
#include <utility>

#include "kr_files/stage.hpp"
#include "kr_sys/files.hpp"

namespace kr_files::stage {

void tidy_clipboard(const std::filesystem::path& clipboard_folder,
                    const std::filesystem::path& keep) {
  namespace files = kr_sys::files;
  // Hidden by its leading dot: nothing to mark.
  std::vector<std::string> names;
  if (files::list_folder(clipboard_folder, names)) return;
  std::filesystem::path kept = keep.lexically_normal();
  if (!kept.has_filename() && kept.has_parent_path()) kept = kept.parent_path();
  std::vector<std::pair<std::int64_t, std::filesystem::path>> older;
  for (const auto& name : names) {
    std::filesystem::path path = clipboard_folder / name;
    if (path.lexically_normal() == kept) continue;
    files::EntryInfo info;
    if (files::entry_info(path, false, info) || info.kind != files::EntryInfo::Kind::folder) {
      continue;
    }
    older.emplace_back(info.mtime_ns, std::move(path));
  }
  if (older.size() < 2) return;
  // Oldest first, equal times by path; the last one stays.
  std::sort(older.begin(), older.end());
  older.pop_back();
  for (const auto& [at, path] : older) (void)files::remove_tree(path);
}

}  // namespace kr_files::stage
