#include "kr_sys/host_name.hpp"
#include "linux/linux_backends.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace kr_sys::linux_os {

kr_core::Result<std::string, HostNameError> host_name() {
  // One spare byte so the text is terminated even when the name fills the buffer.
  std::array<char, kHostNameMax + 2> buf{};
  if (gethostname(buf.data(), buf.size() - 1) != 0) return kr_core::Err{HostNameError{errno}};
  buf.back() = '\0';
  return std::string(buf.data());
}

}  // namespace kr_sys::linux_os
