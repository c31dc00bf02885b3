// A stand-in for korvaned on its socket, for tests of the programs that start and stop it. The
// same program is copied under several names, since what it is called is what they judge.
//
// Usage: socket_stand_in [MODE]   (without MODE: the variable STAND_IN_MODE, as a program
// started with no arguments gets it)
// The socket is $KORVANE_HOME/run/korvane-<uid>. Every request line is appended to the
// socket's path + ".got"; "ready" goes to standard output once it listens.
//   exit     ends at once with status 3, listening nowhere
//   done     answers status (home) and stop with done, then ends with 0
//   failed   answers status (home), and stop with failed, and serves on
//   away     as failed, but keyboard and mouse are away on another computer

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string envelope(const std::string& body) {
  return R"({"api":8,"build":"0.9.0","body":)" + body + "}\n";
}

std::string status_body(bool away) {
  const std::string input =
      away ? R"({"where":"there","to":"lap"})" : R"({"where":"home","guard":false})";
  return R"({"kind":"status","version":"0.9.0","seat":"desk","alias":"Desk","fingerprint":"f",)"
         R"("listen":"127.0.0.1:47400","input":)" +
         input +
         R"(,"capture":"on","devices":{"keyboard":"desk","mouse":"desk"},)"
         R"("clipboard":{"follow":true},"peers":[],"problems":["disk\u001bfull","second"],)"
         R"("log_file":"l","chords":{"panic":"P","home":"H"}})";
}

}  // namespace

int main(int argc, char** argv) {
  const char* chosen = argc == 2 ? argv[1] : std::getenv("STAND_IN_MODE");
  if (chosen == nullptr) return 2;
  const std::string mode = chosen;
  if (mode == "exit") return 3;
  const char* home = std::getenv("KORVANE_HOME");
  if (home == nullptr) return 2;
  const std::string run = std::string(home) + "/run";
  ::mkdir(run.c_str(), 0700);
  const std::string path = run + "/korvane-" + std::to_string(::getuid());
  ::unlink(path.c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return 2;
  path.copy(addr.sun_path, path.size());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
  if (::listen(listener, 8) != 0) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    const int conn = ::accept(listener, nullptr, nullptr);
    if (conn < 0) continue;
    std::string line;
    char c = 0;
    while (::read(conn, &c, 1) == 1 && c != '\n') line += c;
    // A connection that only asked who serves the socket sends nothing and gets nothing.
    if (line.empty()) {
      ::close(conn);
      continue;
    }
    std::ofstream(path + ".got", std::ios::app) << line << "\n";
    const bool stop = line.find(R"("op":"stop")") != std::string::npos;
    std::string answer;
    if (!stop) {
      answer = envelope(status_body(mode == "away"));
    } else if (mode == "done") {
      answer = envelope(R"({"kind":"done","message":"korvaned stops"})");
    } else {
      answer = envelope(R"({"kind":"failed","message":"not now"})");
    }
    // A client that left early costs its answer, not the stand-in.
    if (::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
      ::close(conn);
      continue;
    }
    ::close(conn);
    if (stop && mode == "done") return 0;
  }
}
