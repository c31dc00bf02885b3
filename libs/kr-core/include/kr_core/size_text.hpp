#pragma once

#include <cstdint>
#include <string>

namespace kr_core {

// A byte count in decimal units: "999 bytes", "1.0 KB", "15 MB", "5000 TB" (at most TB), one
// decimal below 10.
std::string size_text(std::uint64_t bytes);

}  // namespace kr_core
