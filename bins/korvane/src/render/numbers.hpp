#pragma once

#include <cstdint>
#include <string>

#include "kr_core/ms_text.hpp"
#include "kr_core/size_text.hpp"

namespace korvane::render {

using kr_core::ms_text;
using kr_core::size_text;

// `s` seconds as "42 s", "2 min" or "2 min 5 s".
std::string duration_text(std::uint64_t s);

}  // namespace korvane::render
