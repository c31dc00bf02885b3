#pragma once

// Bringing this user's korvaned of this build up, replacing one of another build, and stopping
// it: only `status` and `stop` are asked of it; what they cannot settle, the process calls do.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exit.hpp"
#include "kr_api/client_error.hpp"
#include "kr_api/response.hpp"
#include "kr_api/status.hpp"
#include "kr_core/result.hpp"
#include "kr_core/version.hpp"

namespace korvane::autostart {

// The version korvane and korvaned of one build share.
inline constexpr std::string_view kBuildVersion = kr_core::kVersion;

// What korvaned answered when asked for its status.
struct DaemonProbe {
  enum class Kind {
    SameBuild,   // a status of this build's version
    OtherBuild,  // a status of another version, or the API versions differ (no status)
    NotRunning,  // no socket there, or its path cannot be worked out
    NoAnswer,    // anything else
  };
  Kind kind = Kind::NotRunning;
  std::optional<kr_api::Status> status;

  // Whether a status came and keyboard and mouse are anywhere but home.
  bool away() const;
};

enum class Step { Stop, Start };
enum class PlanNote { None, OtherBuildLeftRunning };

struct RestartPlan {
  std::vector<Step> steps;
  bool starts = false;
  PlanNote note = PlanNote::None;
  bool operator==(const RestartPlan&) const = default;
};

// What an exchange's outcome says of korvaned.
DaemonProbe probe_from(kr_core::Result<kr_api::Response, kr_api::ClientError> answer);

// Asks korvaned for its status with a 3-second deadline; never fails.
DaemonProbe probe_daemon();

RestartPlan restart_plan(DaemonProbe::Kind probe, bool away);

// Carries `steps` out in order, stopping at the first error. `daemon` is korvaned's path (none
// for a stop-only list).
Outcome run_steps(const std::vector<Step>& steps,
                  const std::optional<std::filesystem::path>& daemon, bool away);

// After the steps: the note, then, when `starts`, waits up to 10 s for korvaned to answer (else
// the status from before the steps) and says how it runs.
Outcome start_and_check(bool starts, PlanNote note, const std::optional<kr_api::Status>& before);

// Says how stopping went: the note, or whether a korvaned still answers.
void stopped_message(PlanNote note);

// "korvaned: not running." or the version it reported, with a line end.
std::string running_line(const std::optional<std::string>& version);

}  // namespace korvane::autostart
