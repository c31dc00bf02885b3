#include "engine/desk/desk_time.hpp"

#include <algorithm>
#include <cstdint>

#include "kr_core/gate/word.hpp"

namespace korvaned::engine::desk {

std::optional<std::uint64_t> seconds_too_far_ahead(std::uint64_t at, std::uint64_t wall) {
  if (at <= kr_core::gate::add_ms(wall, kDayAheadMs)) return std::nullopt;
  return (at - wall) / 1000;
}

std::uint64_t counted_time(std::uint64_t at, std::uint64_t wall) {
  return seconds_too_far_ahead(at, wall) ? 0 : at;
}

std::uint64_t change_stamp(std::uint64_t stored, std::uint64_t wall) {
  const std::uint64_t prev = counted_time(stored, wall);
  const std::uint64_t next = prev == UINT64_MAX ? prev : prev + 1;
  return std::max(wall, next);
}

Order game_order(bool received_on, std::uint64_t received_at, bool local_on,
                 std::uint64_t local_at) {
  if (received_at > local_at || (received_at == local_at && received_on && !local_on)) {
    return Order::ReceivedNewer;
  }
  if (received_at < local_at || (received_at == local_at && local_on && !received_on)) {
    return Order::LocalNewer;
  }
  return Order::Same;
}

Order aliases_order(const AliasMap& received, std::uint64_t received_at, const AliasMap& local,
                    std::uint64_t local_at) {
  if (received_at != local_at) {
    return received_at > local_at ? Order::ReceivedNewer : Order::LocalNewer;
  }
  if (received == local) return Order::Same;
  return received > local ? Order::ReceivedNewer : Order::LocalNewer;
}

}  // namespace korvaned::engine::desk
