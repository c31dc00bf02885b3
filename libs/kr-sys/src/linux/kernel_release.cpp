#include "kr_sys/kernel_release.hpp"

#include <sys/utsname.h>

namespace kr_sys {

std::optional<std::string> kernel_release() {
  struct utsname names {};
  if (::uname(&names) != 0) return std::nullopt;
  return std::string(names.release);
}

}  // namespace kr_sys
