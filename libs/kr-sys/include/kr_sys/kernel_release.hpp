#pragma once

#include <optional>
#include <string>

namespace kr_sys {

// The running kernel's release ("6.1.0-18-amd64"); none when the system does not tell it.
std::optional<std::string> kernel_release();

}  // namespace kr_sys
