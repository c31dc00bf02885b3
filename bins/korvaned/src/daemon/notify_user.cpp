#include "daemon/notify_user.hpp"

#include <cstdio>
#include <string>

#include "logfile/log_file.hpp"

namespace korvaned::daemon {

void notify_user(std::string_view message, std::string_view level, const kr_store::Dirs* dirs) {
  std::string err = "korvaned: ";
  err += message;
  err += '\n';
  std::fputs(err.c_str(), stderr);
  if (dirs == nullptr) return;
  logfile::LogFile file(kr_store::Dirs::log_file(dirs->logs));
  std::string line = logfile::utc_timestamp(logfile::unix_ms_now());
  line += ' ';
  line += level;
  line += ' ';
  line += message;
  (void)logfile::write_line(file, line);
}

}  // namespace korvaned::daemon
