#pragma once

// The screen layout: display records, the desk plane (tenths of a millimetre) and the
// crossings between seats' displays.

#include "kr_core/layout/edge_exit.hpp"
#include "kr_core/layout/geometry.hpp"
#include "kr_core/layout/screens.hpp"
#include "kr_core/layout/side.hpp"
