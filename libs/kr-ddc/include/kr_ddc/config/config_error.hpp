#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>

namespace kr_ddc::config {

// An error of the monitor code: one sentence and, where there is one, its cause.
class ConfigError {
 public:
  explicit ConfigError(std::string sentence, std::optional<std::string> cause = std::nullopt)
      : sentence_(std::move(sentence)), cause_(std::move(cause)) {}

  const std::string& sentence() const { return sentence_; }
  const std::optional<std::string>& cause() const { return cause_; }
  // The sentence, then ": " and the cause when there is one.
  std::string full() const { return cause_ ? sentence_ + ": " + *cause_ : sentence_; }

  bool operator==(const ConfigError&) const = default;

 private:
  std::string sentence_;
  std::optional<std::string> cause_;
};

}  // namespace kr_ddc::config

template <>
struct fmt::formatter<kr_ddc::config::ConfigError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_ddc::config::ConfigError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.full(), ctx);
  }
};
