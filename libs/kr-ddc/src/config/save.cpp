// The text form of config.toml and saving it.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "kr_core/proto/utf8.hpp"
#include "kr_ddc/config/config.hpp"
#include "kr_store/toml_out.hpp"
#include "kr_store/write_whole.hpp"

namespace kr_ddc::config {
namespace {

// Characters no unescaped TOML string may hold: controls other than tab and line feed.
bool needs_escape(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f;
}

// The TOML string for a text, its kind chosen by what the text holds: the plainest kind that
// holds it without escapes, else escapes.
std::string toml_string(std::string_view text) {
  bool double_quote = false, single_quote = false, backslash = false, line_feed = false;
  bool control = false, three_double = false, three_single = false;
  int double_run = 0, single_run = 0;
  for (unsigned char c : text) {
    double_run = c == '"' ? double_run + 1 : 0;
    single_run = c == '\'' ? single_run + 1 : 0;
    double_quote |= c == '"';
    single_quote |= c == '\'';
    backslash |= c == '\\';
    line_feed |= c == '\n';
    control |= needs_escape(c);
    three_double |= double_run >= 3;
    three_single |= single_run >= 3;
  }
  const std::string plain(text);
  if (!double_quote && !backslash && !line_feed && !control) return "\"" + plain + "\"";
  if (!single_quote && !line_feed && !control) return "'" + plain + "'";
  if (!control) {
    // A line feed right after the opening quotes is not part of the text.
    if (!backslash && !three_double) return "\"\"\"\n" + plain + "\"\"\"";
    if (!three_single) return "'''\n" + plain + "'''";
  }
  return kr_store::toml_out::escaped(text, line_feed);
}

using kr_store::toml_out::line;

void list_line(std::string& out, std::string_view key, const std::vector<std::uint8_t>& values) {
  if (values.size() == 1) {
    line(out, key, fmt::format("[{}]", values.front()));
    return;
  }
  line(out, key, "[");
  for (auto v : values) out += fmt::format("    {},\n", v);
  out += "]\n";
}

// The first text of the configuration that is not UTF-8, named by its key.
std::optional<std::string> not_utf8(const Config& config) {
  auto bad = [](std::string_view text) { return !kr_core::proto::is_utf8(text); };
  if (bad(config.machine)) return "machine";
  for (std::size_t i = 0; i < config.monitors.size(); ++i) {
    const auto& m = config.monitors[i];
    if (bad(m.key)) return fmt::format("monitors[{}].key", i);
    if (bad(m.label)) return fmt::format("monitors[{}].label", i);
    for (std::size_t j = 0; j < m.peers.size(); ++j) {
      if (bad(m.peers[j].name)) return fmt::format("monitors[{}].peers[{}].name", i, j);
    }
  }
  return std::nullopt;
}

}  // namespace

kr_core::Result<std::string, std::string> Config::text() const {
  if (auto key = not_utf8(*this)) {
    return kr_core::Err{fmt::format("the text of `{}` is not valid UTF-8", *key)};
  }
  std::string out;
  line(out, "version", std::to_string(version));
  line(out, "machine", toml_string(machine));
  if (monitors.empty()) {
    line(out, "monitors", "[]");
    return out;
  }
  for (const auto& m : monitors) {
    out += "\n[[monitors]]\n";
    line(out, "key", toml_string(m.key));
    line(out, "key_source", toml_string(key_source_name(m.key_source)));
    line(out, "label", toml_string(m.label));
    if (m.own_input) line(out, "own_input", std::to_string(*m.own_input));
    if (!m.own_confirmed) line(out, "own_confirmed", "false");
    if (m.can_pull) line(out, "can_pull", *m.can_pull ? "true" : "false");
    if (m.settle_ms) line(out, "settle_ms", std::to_string(*m.settle_ms));
    if (!m.verified_inputs.empty()) list_line(out, "verified_inputs", m.verified_inputs);
    for (const auto& p : m.peers) {
      out += "\n[[monitors.peers]]\n";
      line(out, "name", toml_string(p.name));
      line(out, "input", std::to_string(p.input));
      if (!p.confirmed) line(out, "confirmed", "false");
    }
  }
  return out;
}

std::filesystem::path save_stem(const std::filesystem::path& path) {
  std::filesystem::path stem = path;
  stem.replace_extension("toml.tmp");
  return stem;
}

kr_core::Result<std::filesystem::path, ConfigError> Config::save() const {
  auto path = config_path();
  if (!path) return kr_core::Err{std::move(path).error()};
  return save_to(*path);
}

kr_core::Result<std::filesystem::path, ConfigError> Config::save_to(
    const std::filesystem::path& path) const {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    auto made = kr_store::create_folders(parent);
    if (!made) {
      const auto* io = made.error().source();
      return kr_core::Err{ConfigError("creating config directory " + parent.string(),
                                      io ? io->message() : made.error().message())};
    }
  }
  auto written = text();
  if (!written) return kr_core::Err{ConfigError("serialising config", written.error())};

  // Beside the file under a name of this save alone, so two saves at once, in this process or
  // another, never write into one temporary file.
  std::filesystem::path temp = save_stem(path);
  temp += kr_store::unique_suffix();
  auto failed = kr_store::replace_through(temp, path, *written, kr_store::kFileMode);
  if (!failed) return path;
  const std::string cause = failed->cause.message();
  switch (failed->step) {
    case kr_store::ReplaceStep::create:
      return kr_core::Err{ConfigError("creating " + temp.string(), cause)};
    case kr_store::ReplaceStep::write:
      return kr_core::Err{ConfigError(cause)};
    case kr_store::ReplaceStep::rename:
      break;
  }
  return kr_core::Err{ConfigError("replacing " + path.string(), cause)};
}

}  // namespace kr_ddc::config
