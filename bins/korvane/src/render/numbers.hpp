#pragma once

#include <cstdint>
#include <string>

namespace korvane::render {

// `us` microseconds as milliseconds: two decimals below 95 µs, one below 9950 µs, else none.
std::string ms_text(std::uint32_t us);

// `s` seconds as "42 s", "2 min" or "2 min 5 s".
std::string duration_text(std::uint64_t s);

// A byte count in decimal units: "999 bytes", "1.5 MB", "10 KB", at most TB.
std::string size_text(std::uint64_t bytes);

}  // namespace korvane::render
