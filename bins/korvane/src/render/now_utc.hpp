#pragma once

#include <chrono>
#include <string>

namespace korvane::render {

// A moment in UTC as people read it ("2026-11-13 17:18:27 UTC") and as file names carry it
// ("20261113-171827").
struct UtcTime {
  std::string long_text;
  std::string compact;
};

// `when` in both forms, to the whole second; a moment before 1970 reads as 1970's first second.
UtcTime utc_text(std::chrono::system_clock::time_point when);

// The current time in both forms.
UtcTime now_utc();

}  // namespace korvane::render
