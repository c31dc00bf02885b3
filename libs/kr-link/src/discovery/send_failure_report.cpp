#include "kr_link/discovery/send_failure_report.hpp"

namespace kr_link::discovery {

std::optional<std::string> SendFailureReport::on_failure(std::uint64_t now_ms,
                                                         const std::string& text) {
  if (last_report_ms_ && now_ms < *last_report_ms_ + kSendFailureReportIntervalMs) {
    ++unsaid_;
    return std::nullopt;
  }
  std::string out = text;
  if (unsaid_ > 0) {
    out += " (" + std::to_string(unsaid_) + " more failed send" + (unsaid_ == 1 ? "" : "s") +
           " since the last report)";
  }
  last_report_ms_ = now_ms;
  unsaid_ = 0;
  return out;
}

}  // namespace kr_link::discovery
