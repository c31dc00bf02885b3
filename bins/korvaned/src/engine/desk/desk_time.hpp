#pragma once

// The order of the desk-wide choices, which travel with the wall-clock time they were made at:
// the newest wins, and a time too far ahead of this computer's clock does not count.

#include <cstdint>
#include <optional>

#include "engine/desk/alias_clashes.hpp"

namespace korvaned::engine::desk {

// A choice told with a time more than this far ahead of the wall clock is refused.
inline constexpr std::uint64_t kDayAheadMs = 86'400'000;

// How many whole seconds `at` lies ahead of `wall` when that is more than a day; else none.
std::optional<std::uint64_t> seconds_too_far_ahead(std::uint64_t at, std::uint64_t wall);

// A choice's own time as it counts: 0 when more than a day ahead of the wall clock.
std::uint64_t counted_time(std::uint64_t at, std::uint64_t wall);

// The time a change made here is stamped with: the wall clock, or one past the stored time when
// that is not behind it, so stamps only grow here; a stored time more than a day ahead of the
// clock counts as none.
std::uint64_t change_stamp(std::uint64_t stored, std::uint64_t wall);

enum class Order : std::uint8_t { Same, ReceivedNewer, LocalNewer };

// Game mode: the later time wins; at the same time on wins over off.
Order game_order(bool received_on, std::uint64_t received_at, bool local_on,
                 std::uint64_t local_at);

// Aliases: the later time wins; at the same time different sets are ordered by their entries,
// so that both sides settle on the same one.
Order aliases_order(const AliasMap& received, std::uint64_t received_at, const AliasMap& local,
                    std::uint64_t local_at);

}  // namespace korvaned::engine::desk
