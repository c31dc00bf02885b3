#include "engine/seat_entry.hpp"

#include <algorithm>

namespace korvaned::engine {

SeatEntry SeatEntry::from_hello(const kr_core::msg::Hello& hello) {
  SeatEntry e;
  e.name = hello.seat_name;
  e.app_version = hello.app_version;
  e.proto_min = hello.proto_min;
  e.proto_max = hello.proto_max;
  e.platform = hello.platform;
  e.panic = hello.panic;
  for (std::size_t i = 0; i < kFeatureNames.size(); ++i) {
    e.flags[i] = std::find(hello.features.begin(), hello.features.end(), kFeatureNames[i]) !=
                 hello.features.end();
  }
  return e;
}

bool SeatEntry::has(std::string_view feature) const {
  auto it = std::find(kFeatureNames.begin(), kFeatureNames.end(), feature);
  return it != kFeatureNames.end() && flags[static_cast<std::size_t>(it - kFeatureNames.begin())];
}

}  // namespace korvaned::engine
