#include "kr_store/settings/edit.hpp"

#include "kr_core/white_space.hpp"
#include "kr_store/lock_file.hpp"
#include "kr_store/read_text.hpp"
#include "kr_store/settings/write.hpp"
#include "kr_store/write_whole.hpp"

namespace kr_store::settings {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = last ? text.size() : end + 1;
  }
  return lines;
}

// What a line says: the part before the first "#", trimmed.
std::string_view content_of(std::string_view line) {
  return kr_core::trim_white_space(line.substr(0, line.find('#')));
}

bool is_blank(std::string_view line) {
  return kr_core::trim_white_space(line).empty();
}

// Whether `content` assigns `key`: the key's bytes, then optional white space, then "=".
bool assigns(std::string_view content, std::string_view key) {
  if (content.size() <= key.size() || content.substr(0, key.size()) != key) return false;
  const std::string_view rest = kr_core::trim_white_space(content.substr(key.size()));
  return !rest.empty() && rest.front() == '=';
}

std::string key_line(const KeyEdit& e) {
  return e.key + " = " + *e.value;
}

}  // namespace

kr_core::Result<std::string, StoreError> read_text(const std::filesystem::path& path, bool skip) {
  if (skip) return std::string();
  auto text = kr_store::read_text(path);
  if (!text.ok()) return kr_core::Err{std::move(text).error()};
  return text.value() ? std::move(*text.value()) : std::string();
}

std::string edit_text(std::string_view text, std::string_view section,
                      const std::vector<KeyEdit>& edits) {
  const std::string header = "[" + std::string(section) + "]";
  std::vector<std::string> out;
  std::vector<bool> done(edits.size(), false);
  bool in_section = false;
  bool seen = false;

  // Adds the lines of the edits not yet done that have a value, and marks every edit done.
  const auto add_remaining = [&] {
    for (std::size_t i = 0; i < edits.size(); ++i) {
      if (!done[i] && edits[i].value) out.push_back(key_line(edits[i]));
      done[i] = true;
    }
  };

  for (const std::string_view line : split_lines(text)) {
    const std::string_view content = content_of(line);
    if (!content.empty() && content.front() == '[') {
      if (in_section) {
        // The section ends here: new keys go after its last non-blank line.
        std::vector<std::string> blanks;
        while (!out.empty() && is_blank(out.back())) {
          blanks.push_back(std::move(out.back()));
          out.pop_back();
        }
        add_remaining();
        out.insert(out.end(), blanks.rbegin(), blanks.rend());
      }
      in_section = content == header;
      seen = seen || in_section;
      out.emplace_back(line);
      continue;
    }
    if (in_section && !edits.empty()) {
      std::size_t match = edits.size();
      for (std::size_t i = 0; i < edits.size(); ++i) {
        if (assigns(content, edits[i].key)) {
          match = i;
          break;
        }
      }
      if (match < edits.size()) {
        if (!done[match]) {
          done[match] = true;
          if (edits[match].value) out.push_back(key_line(edits[match]));
        }
        continue;  // the old line goes, with its indentation and comment
      }
    }
    out.emplace_back(line);
  }

  if (!seen) {
    if (!out.empty() && !is_blank(out.back())) out.emplace_back();
    out.push_back(header);
  }
  add_remaining();

  std::string result;
  for (const auto& line : out) {
    result += line;
    result += '\n';
  }
  return result;
}

kr_core::Result<Saved, StoreError> update(const std::filesystem::path& path, const Change& change) {
  auto lock = lock_file(path);
  if (!lock.ok()) return kr_core::Err{std::move(lock).error()};

  auto current = read(path);
  if (!current.ok()) return kr_core::Err{std::move(current).error()};
  Settings wanted = std::move(current.value().settings);
  Saved saved{std::move(current.value().damage)};

  const SettingsEdits edits = change(wanted);

  auto text = read_text(path, saved.damage.has_value());
  if (!text.ok()) return kr_core::Err{std::move(text).error()};
  std::string edited = std::move(text).value();
  for (const auto& section : edits) {
    edited = edit_text(edited, section.section, section.edits);
  }

  // Only an edit that reads back as exactly the wanted settings is written as it stands.
  auto back = parse(edited);
  const bool exact = back.ok() && back.value() == wanted;
  auto written = exact ? write_whole(path, edited) : write(path, wanted);
  if (!written.ok()) return kr_core::Err{std::move(written).error()};
  return saved;
}

}  // namespace kr_store::settings
