#include "kr_store/settings/settings.hpp"

#include <fmt/format.h>

#include "kr_store/backup_damaged.hpp"
#include "kr_store/dirs.hpp"
#include "kr_store/read_text.hpp"
#include "settings/schemas.hpp"

namespace kr_store::settings {
namespace {

// The document of a text, or the TOML reader's syntax error.
kr_core::Result<toml::table, ReadError> parse_document(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return kr_core::Err{schema::make_error(std::string(e.description()), {}, text, e.source())};
  }
}

// Whether the text is TOML whose top-level `version` is an integer above what this build
// reads. Anything else is left to the reader.
bool is_too_new(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc.ok()) return false;
  const auto* version = doc.value().get("version");
  if (version == nullptr) return false;
  const auto* number = version->as_integer();
  return number != nullptr && number->get() > static_cast<std::int64_t>(kVersion);
}

}  // namespace

kr_core::Result<Settings, ReadError> parse(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc.ok()) return kr_core::Err{std::move(doc).error()};
  schema::Ctx ctx(text);
  auto settings = schema::Record<Settings>{}.read(doc.value(), ctx);
  if (!settings) return kr_core::Err{ctx.take_error()};
  return std::move(*settings);
}

kr_core::Result<ReadResult, StoreError> read(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text.ok()) return kr_core::Err{std::move(text).error()};
  if (!text.value()) return ReadResult{};
  const std::string& body = *text.value();
  if (is_too_new(body)) return kr_core::Err{StoreError(StoreError::TooNew{path})};
  auto settings = parse(body);
  if (settings.ok()) return ReadResult{std::move(settings).value(), std::nullopt};
  auto backup = backup_damaged(path);
  if (!backup.ok()) return kr_core::Err{std::move(backup).error()};
  return ReadResult{Settings{},
                    SettingsDamage{std::move(backup).value(), settings.error().display()}};
}

std::optional<Settings> Settings::load_for_cli(const std::filesystem::path& config) {
  auto text = read_text(config / kSettingsFileName);
  if (!text.ok() || !text.value()) return std::nullopt;
  auto settings = parse(*text.value());
  if (!settings.ok() || settings.value().version > kVersion) return std::nullopt;
  return std::move(settings).value();
}

std::string SettingsDamage::message(const std::filesystem::path& path) const {
  return fmt::format("{} did not parse ({}); it was kept as {}", path.string(), error,
                     backup.string());
}

}  // namespace kr_store::settings
