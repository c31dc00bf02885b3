#include "kr_sys/thread_name.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace {

// What the kernel shows for the calling thread, read independently of pthread.
std::string comm_of_this_thread() {
  std::ifstream in("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/comm");
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

TEST(ThreadName, SetsAndReadsBack) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"kd-capture", true},
      {"exactly-15-byte", true},
      {"sixteen-bytes-xx", false},
      {"korvaned-stop-limit", false},
      {"", true},
  };
  std::thread([&] {
    for (const auto& c : cases) {
      ASSERT_TRUE(kr_sys::set_thread_name("before").ok());
      auto r = kr_sys::set_thread_name(c.name);
      EXPECT_EQ(r.ok(), c.ok) << c.name;
      if (c.ok) {
        EXPECT_EQ(kr_sys::thread_name(), c.name);
        EXPECT_EQ(comm_of_this_thread(), c.name);
      } else {
        EXPECT_EQ(r.error().kind, kr_sys::ThreadNameError::Kind::too_long);
        EXPECT_EQ(kr_sys::thread_name(), "before") << "a refused name leaves the old one";
      }
    }
  }).join();
}

TEST(ThreadName, NamesOnlyTheCallingThread) {
  std::string outer_before = kr_sys::thread_name();
  std::thread([] { ASSERT_TRUE(kr_sys::set_thread_name("kr-inner").ok()); }).join();
  EXPECT_EQ(kr_sys::thread_name(), outer_before);
}
