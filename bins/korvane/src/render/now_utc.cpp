#include "render/now_utc.hpp"

#include <fmt/format.h>

namespace korvane::render {

UtcTime utc_text(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto seconds = floor<std::chrono::seconds>(when);
  if (seconds.time_since_epoch().count() < 0) seconds = sys_seconds{};
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss time{seconds - day};
  const int y = static_cast<int>(date.year());
  const unsigned mo = static_cast<unsigned>(date.month());
  const unsigned d = static_cast<unsigned>(date.day());
  const auto h = time.hours().count();
  const auto mi = time.minutes().count();
  const auto s = time.seconds().count();
  return {fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", y, mo, d, h, mi, s),
          fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", y, mo, d, h, mi, s)};
}

UtcTime now_utc() {
  return utc_text(std::chrono::system_clock::now());
}

}  // namespace korvane::render
