// Placing a received offer: its files take their offered shape inside the staging folder, and
// then each top entry moves out into the destination under a free name.

#include "kr_files/stage.hpp"
#include "kr_sys/files.hpp"
#include "receive_folder.hpp"
#include "stage_failure.hpp"

namespace kr_files::stage {
namespace {

namespace files = kr_sys::files;

std::filesystem::path joined(std::filesystem::path base, const std::vector<std::string>& parts,
                             std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) base /= parts[i];
  return base;
}

}  // namespace

kr_core::Result<std::vector<std::filesystem::path>, std::string> place_tree(
    const plan::ReceivePlan& plan, const Staged& staged, const Offer& offer,
    std::mutex& stage_lock) {
  std::lock_guard hold(stage_lock);
  files::File stage;
  if (auto failed = open_receive_folder(staged.stage, false, kPrivateMode, stage)) {
    return kr_core::Err(std::move(*failed));
  }
  const std::string tree_name(kTreeFolder);
  const std::filesystem::path tree = staged.folder / kTreeFolder;
  // What an earlier placing that failed left behind.
  if (auto ec = files::remove_tree_in(stage, tree_name)) {
    return kr_core::Err(failed_at("{} cannot be cleared", tree, ec));
  }
  files::File tree_folder;
  if (auto failed = enter_folder(stage, tree_name, tree, true, kPrivateMode, tree_folder)) {
    return kr_core::Err(std::move(*failed));
  }
  for (const auto& folder : plan.folders) {
    // Each one's parent was needed, and made, before it.
    files::File at;
    const files::File* parent = &tree_folder;
    std::filesystem::path path = tree;
    for (const auto& name : folder) {
      path /= name;
      files::File next;
      if (auto failed = enter_folder(*parent, name, path, true, kFolderMode, next)) {
        return kr_core::Err(std::move(*failed));
      }
      at = std::move(next);
      parent = &at;
    }
  }

  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const auto& item = plan.items[i];
    if (item.kind != plan::ItemKind::file || item.parts.empty()) continue;
    const std::filesystem::path source = staged.folder / ok_name(static_cast<std::uint32_t>(i));
    const std::filesystem::path folder = joined(tree, item.parts, item.parts.size() - 1);
    const std::string& name = item.parts.back();
    const std::error_code ec = rename_new(source, folder / name);
    if (!ec) continue;
    if (ec == std::errc::file_exists) {
      // Names that differ only in letter case meet on a file system that ignores it.
      auto put = place(source, folder, name, false);
      if (!put)
        return kr_core::Err(failed("{} cannot be placed", folder.string(), put.error().text));
      continue;
    }
    const std::string shown =
        plan::display_name(i < offer.items.size() ? offer.items[i].path : name);
    return kr_core::Err(failed("{} cannot be placed", shown, ec.message()));
  }

  std::vector<std::filesystem::path> placed;
  placed.reserve(plan.top_names.size());
  for (const auto& name : plan.top_names) {
    const std::filesystem::path source = tree / name;
    files::EntryInfo info;
    const bool is_folder =
        !files::entry_info(source, false, info) && info.kind == files::EntryInfo::Kind::folder;
    auto put = place(source, staged.destination, name, is_folder);
    if (!put) {
      return kr_core::Err(
          failed("{} cannot be placed", staged.destination.string(), put.error().text));
    }
    placed.push_back(std::move(put).value());
  }
  (void)files::remove_tree(staged.folder);
  return placed;
}

}  // namespace kr_files::stage
