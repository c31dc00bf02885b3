#pragma once

// Failed sends are reported at most once a minute: a flood of queries whose answers cannot go
// out must not flood the log in turn (and rotate its history away).

#include <cstdint>
#include <optional>
#include <string>

namespace kr_link::discovery {

inline constexpr std::uint64_t kSendFailureReportIntervalMs = 60'000;

class SendFailureReport {
 public:
  // A send failed at `now_ms` with `text`: the report to make now, if one is due. A report
  // after a quiet spell counts the failures left unsaid since the one before.
  std::optional<std::string> on_failure(std::uint64_t now_ms, const std::string& text);

 private:
  std::optional<std::uint64_t> last_report_ms_;
  std::uint64_t unsaid_ = 0;
};

}  // namespace kr_link::discovery
