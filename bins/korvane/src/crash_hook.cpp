#include "crash_hook.hpp"

#include "kr_crash/crash_hook.hpp"
#include "kr_store/dirs.hpp"

namespace korvane::crash {

void install_hook() {
  auto dirs = kr_store::Dirs::resolve();
  if (!dirs.ok()) return;
  kr_crash::install_hook(dirs.value().logs, "korvane", nullptr);
}

}  // namespace korvane::crash
