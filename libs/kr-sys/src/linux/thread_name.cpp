#include "kr_sys/thread_name.hpp"
#include "linux/linux_backends.hpp"

#include <pthread.h>

#include <array>

namespace kr_sys::linux_os {

kr_core::Status<ThreadNameError> set_thread_name(std::string_view name) {
  if (name.size() > kThreadNameMax) {
    return kr_core::Err{ThreadNameError{ThreadNameError::Kind::too_long}};
  }
  std::array<char, kThreadNameMax + 1> buf{};
  name.copy(buf.data(), name.size());
  if (int rc = pthread_setname_np(pthread_self(), buf.data()); rc != 0) {
    return kr_core::Err{ThreadNameError{ThreadNameError::Kind::os, rc}};
  }
  return kr_core::kOk;
}

std::string thread_name() {
  std::array<char, kThreadNameMax + 1> buf{};
  if (pthread_getname_np(pthread_self(), buf.data(), buf.size()) != 0) return {};
  return std::string(buf.data());
}

}  // namespace kr_sys::linux_os
