#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kr_store::settings {

// Why a settings text did not read: a TOML syntax error or a refused value. It carries the key
// path from the root down to the refused value and where that value stands in the text, with
// the line of text itself so that its display can show it.
class ReadError {
 public:
  // Where the refused value stands: 1-based line and column (columns count characters), and
  // how many characters to mark.
  struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::uint32_t width = 1;
    std::string line_text;
    bool operator==(const Position&) const = default;
  };

  ReadError(std::string message, std::string key_path, std::optional<Position> at)
      : message_(std::move(message)), key_path_(std::move(key_path)), at_(std::move(at)) {}

  // The refusal alone, as "invalid value: integer `70000`, expected u16".
  const std::string& message() const { return message_; }
  // The keys from the root down to the value, joined by "."; empty for a syntax error.
  const std::string& key_path() const { return key_path_; }
  const std::optional<Position>& at() const { return at_; }

  // The full text people see: its first line names the line and column, then the line of text
  // with the value marked, the refusal, and the key path.
  std::string display() const;

  bool operator==(const ReadError&) const = default;

 private:
  std::string message_;
  std::string key_path_;
  std::optional<Position> at_;
};

}  // namespace kr_store::settings
