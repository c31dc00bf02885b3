#include "kr_store/settings/write.hpp"

#include "kr_store/write_whole.hpp"
#include "settings/schemas.hpp"

namespace kr_store::settings {

std::string render(const Settings& settings) {
  auto root = schema::Record<Settings>{}.write(settings);
  return doc::render(std::get<doc::Table>(*root));
}

kr_core::Status<StoreError> write(const std::filesystem::path& path, const Settings& settings) {
  return write_whole(path, render(settings));
}

}  // namespace kr_store::settings
