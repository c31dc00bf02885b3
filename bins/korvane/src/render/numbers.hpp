#pragma once

#include <cstdint>
#include <string>

#include "kr_core/ms_text.hpp"

namespace korvane::render {

using kr_core::ms_text;

// `s` seconds as "42 s", "2 min" or "2 min 5 s".
std::string duration_text(std::uint64_t s);

// A byte count in decimal units: "999 bytes", "1.5 MB", "10 KB", at most TB.
std::string size_text(std::uint64_t bytes);

}  // namespace korvane::render
