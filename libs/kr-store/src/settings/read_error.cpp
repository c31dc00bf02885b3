#include "kr_store/settings/read_error.hpp"

#include <fmt/format.h>

namespace kr_store::settings {

std::string ReadError::display() const {
  std::string out;
  if (at_) {
    const std::string line_no = std::to_string(at_->line);
    const std::string gutter(line_no.size() + 1, ' ');
    out += fmt::format("TOML parse error at line {}, column {}\n", at_->line, at_->column);
    out += fmt::format("{}|\n", gutter);
    out += fmt::format("{} | {}\n", line_no, at_->line_text);
    out += fmt::format("{}|{}{}\n", gutter, std::string(at_->column, ' '),
                       std::string(at_->width == 0 ? 1 : at_->width, '^'));
  }
  out += message_;
  if (!key_path_.empty()) {
    out += fmt::format("\nin `{}`", key_path_);
  }
  return out;
}

}  // namespace kr_store::settings
