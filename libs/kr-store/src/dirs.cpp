#include "kr_store/dirs.hpp"

#include <cstdlib>

namespace kr_store {

std::optional<std::filesystem::path> xdg_folder(const EnvLookup& env, std::string_view var,
                                                std::string_view fallback) {
  if (auto v = env(var); v && !v->empty() && std::filesystem::path(*v).is_absolute()) {
    return std::filesystem::path(*v);
  }
  auto home = env("HOME");
  if (!home || home->empty() || !std::filesystem::path(*home).is_absolute()) return std::nullopt;
  return std::filesystem::path(*home) / fallback;
}

std::optional<std::string> process_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

kr_core::Result<Dirs, StoreError> Dirs::resolve() {
  return resolve(process_env);
}

kr_core::Result<Dirs, StoreError> Dirs::resolve(const EnvLookup& env) {
  if (auto home = env("KORVANE_HOME")) {
    std::filesystem::path root(*home);
    return Dirs{root / "config", root / "data", root / "logs", root / "run"};
  }
  auto config_base = xdg_folder(env, "XDG_CONFIG_HOME", ".config");
  auto data_base = xdg_folder(env, "XDG_DATA_HOME", ".local/share");
  if (!config_base || !data_base) return kr_core::Err{StoreError(StoreError::NoHome{})};
  std::filesystem::path data = *data_base / "korvane" / "data";
  return Dirs{*config_base / "korvane" / "config", data, data / "logs", data / "run"};
}

}  // namespace kr_store
