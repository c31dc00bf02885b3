#pragma once
// How an edge route measures the edges it carries, and the limits of crossing at edges from
// here.

#include <cstddef>
#include <cstdint>

#include "kr_core/layout/screens.hpp"

namespace korvaned::engine {

// Positions along an edge travel in these units of its length.
inline constexpr std::int64_t kEdgeUnits = 65536;
// An edge push asks the shared monitor's input at most this often.
inline constexpr std::uint64_t kEdgeReadSpacingMs = 2000;
// A seat whose edge move was refused or failed is not crossed to for this long.
inline constexpr std::uint64_t kEdgeHoldOffMs = 10000;
// An edge route carries at most this many exits and hidden displays.
inline constexpr std::size_t kMaxEdgeSpans = 64;
inline constexpr std::size_t kMaxHiddenDisplays = 16;

// A pixel position on a side that starts at `start`, in 1/65,536 of its `length`, rounded down.
std::uint32_t span_fraction(std::int64_t position, std::int64_t start, std::int64_t length);

// Whether two display records differ in any field.
bool display_differs(const kr_core::layout::Display& a, const kr_core::layout::Display& b);

}  // namespace korvaned::engine
