// Helper program for the store's tests that need real processes.
//   lock PATH          prints "waiting", takes the settings lock of PATH, prints "locked",
//                      holds it until its standard input ends
//   write PATH N C     writes N bytes C with write_whole; prints "ok" or the error
//   churn PATH N       writes N bytes 'a', then N bytes 'b', ... forever, printing "wrote"
//                      after each write
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kr_store/lock_file.hpp"
#include "kr_store/write_whole.hpp"

namespace {

void say(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  std::string path = argv[2];
  if (mode == "lock") {
    say("waiting");
    auto lock = kr_store::lock_file(path);
    if (!lock) {
      say(lock.error().message().c_str());
      return 1;
    }
    say("locked");
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
  }
  if (mode == "write" && argc == 5) {
    std::string bytes(std::strtoull(argv[3], nullptr, 10), argv[4][0]);
    auto done = kr_store::write_whole(path, bytes);
    say(done ? "ok" : done.error().message().c_str());
    return done ? 0 : 1;
  }
  if (mode == "churn" && argc == 4) {
    std::size_t n = std::strtoull(argv[3], nullptr, 10);
    for (unsigned i = 0;; ++i) {
      auto done = kr_store::write_whole(path, std::string(n, i % 2 == 0 ? 'a' : 'b'));
      if (!done) {
        say(done.error().message().c_str());
        return 1;
      }
      say("wrote");
    }
  }
  return 2;
}
