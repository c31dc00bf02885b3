#include "kr_rt/thread_name.hpp"

#include <string>

#include "kr_sys/thread_name.hpp"

namespace kr_rt {
namespace {

// Per-thread identity, set once when the thread names itself.
thread_local std::string t_full_name;
thread_local bool t_named = false;
// Whether the program itself named the thread (not only the kernel's inherited name).
thread_local bool t_given = false;

}  // namespace

std::string_view kernel_thread_name(std::string_view full) {
  for (const auto& role : kThreadRoles) {
    if (role.full == full) return role.kernel;
  }
  if (full.size() <= kr_sys::kThreadNameMax) return full;
  std::size_t cut = kr_sys::kThreadNameMax;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80) --cut;
  return full.substr(0, cut);
}

void name_this_thread(std::string_view full) {
  t_full_name.assign(full);
  t_named = true;
  t_given = true;
  // The kernel's name is for ps and debuggers only; a refusal changes nothing here.
  (void)kr_sys::set_thread_name(kernel_thread_name(full));
}

std::string_view given_thread_name() {
  return t_given ? std::string_view(t_full_name) : std::string_view();
}

std::string_view this_thread_name() {
  if (!t_named) {
    t_full_name = kr_sys::thread_name();
    t_named = true;
  }
  return t_full_name;
}

}  // namespace kr_rt
