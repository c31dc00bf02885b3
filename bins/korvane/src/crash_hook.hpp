#pragma once

namespace korvane::crash {

// Puts the crash hook in place for korvane when the program's folders can be found: an
// internal error on any thread leaves "crash-korvane-{seconds}.txt" in the logs folder, then
// the handler that was in place before reports it. Without the folders nothing is installed.
void install_hook();

}  // namespace korvane::crash
