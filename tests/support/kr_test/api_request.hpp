#pragma once

// One request line sent to korvaned's local socket as its user, the way any client of the local
// API sends it (for requests that no korvane command makes), and the answer line.

#include <fstream>
#include <string>

#include "kr_test/process.hpp"

namespace korvaned_test {

// Sends `body` (a request's JSON object) to korvaned's socket as `user` and gives the answer
// line (or what went wrong); the client script is written into `home`.
inline std::string ask(const TestUser& user, const Home& home, const fs::path& socket,
                       const std::string& body) {
  const fs::path script = home.dir() / "ask.py";
  std::ofstream(script) << "import socket, sys\n"
                           "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                           "s.settimeout(120)\n"
                           "s.connect(sys.argv[1])\n"
                           "s.sendall(sys.argv[2].encode() + b'\\n')\n"
                           "s.shutdown(socket.SHUT_WR)\n"
                           "got = b''\n"
                           "while True:\n"
                           "    chunk = s.recv(65536)\n"
                           "    if not chunk:\n"
                           "        break\n"
                           "    got += chunk\n"
                           "sys.stdout.write(got.decode())\n";
  const std::string line = R"({"api":8,"build":"0.9.0","body":)" + body + "}";
  int rc = 0;
  return run_capture("setpriv --reuid=" + std::to_string(user.uid) + " --regid=" +
                         std::to_string(user.gid) + " --clear-groups /usr/bin/python3 -B " +
                         script.string() + " '" + socket.string() + "' '" + line + "'",
                     rc);
}

}  // namespace korvaned_test
