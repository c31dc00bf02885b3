#include "kr_store/state.hpp"

#include <toml++/toml.h>

#include "kr_store/backup_damaged.hpp"
#include "kr_store/read_text.hpp"
#include "kr_store/toml_in.hpp"
#include "kr_store/toml_out.hpp"
#include "kr_store/write_whole.hpp"

namespace kr_store::state {
namespace {

std::optional<toml_in::Refusal> read_root(const toml::table& doc, StateFile& out) {
  toml_in::Path path;
  for (const auto& [key, value] : toml_in::in_text_order(doc)) {
    std::optional<toml_in::Refusal> r;
    path.push_key(key);
    if (key == "version") {
      r = toml_in::read_u32(path, *value, out.version);
    } else if (key == "ring_turned_on") {
      r = toml_in::read_bool(path, *value, out.ring_turned_on);
    }
    path.pop();
    if (r) return r;
  }
  return std::nullopt;
}

}  // namespace

Parsed parse(std::string_view text) {
  Parsed out;
  StateFile state;
  const auto verdict = toml_in::read_document(text, [&](const toml::table& doc) {
    auto refused = read_root(doc, state);
    return refused ? std::optional<std::string>(refused->text()) : std::nullopt;
  });
  out.too_new = verdict.too_new;
  out.damage = verdict.damage;
  if (!verdict.too_new && !verdict.damage) out.state = state;
  return out;
}

kr_core::Result<ReadResult, StoreError> read(const std::filesystem::path& file) {
  auto text = read_text(file);
  if (!text) return kr_core::Err{std::move(text.error())};
  if (!text->has_value()) return ReadResult{};

  Parsed parsed = parse(**text);
  if (parsed.too_new) return kr_core::Err{StoreError(StoreError::TooNew{file})};
  if (!parsed.damage) return ReadResult{parsed.state, std::nullopt};
  auto backup = backup_damaged(file);
  if (!backup) return kr_core::Err{std::move(backup.error())};
  return ReadResult{StateFile{}, StateDamage{std::move(backup.value()), std::move(*parsed.damage)}};
}

kr_core::Status<StoreError> note_ring_turned_on(const std::filesystem::path& file) {
  if (auto current = read(file); !current) return kr_core::Err{std::move(current.error())};
  std::string text;
  toml_out::int_line(text, "version", 1);
  toml_out::bool_line(text, "ring_turned_on", true);
  return write_whole(file, text);
}

std::string damage_note(const std::filesystem::path& file, const StateDamage& damage) {
  return file.string() + " did not parse (" + damage.error + "); it was kept as " +
         damage.backup.string();
}

std::string error_note(const StoreError& error) {
  return error.message() + "; what was done once is taken as not done";
}

}  // namespace kr_store::state
