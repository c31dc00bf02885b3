#pragma once

#include "kr_core/layout/screens.hpp"

#include <optional>
#include <string_view>

namespace kr_core::msg {

// The checks of a whole received display list, display by display: sizes 1 to 65,536,
// positions within 1,048,576 of the origin, scale 25 to 800, millimetres 1 to 5,000, ids that
// differ and rectangles that do not overlap an earlier one. The field path of the first fault.
std::optional<std::string_view> check_received_screens(const layout::Screens& screens);

}  // namespace kr_core::msg
