#include "kr_rt/thread_name.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "kr_rt/named_thread.hpp"
#include "kr_sys/thread_name.hpp"

TEST(ThreadRoles, ShortFormsFitTheKernelAndStayDistinct) {
  std::set<std::string_view> fulls;
  std::set<std::string_view> kernels;
  for (const auto& role : kr_rt::kThreadRoles) {
    EXPECT_LE(role.kernel.size(), kr_sys::kThreadNameMax) << role.full;
    EXPECT_FALSE(role.kernel.empty()) << role.full;
    if (role.full.size() <= kr_sys::kThreadNameMax) {
      EXPECT_EQ(role.kernel, role.full);
    }
    EXPECT_TRUE(fulls.insert(role.full).second) << "twice: " << role.full;
    EXPECT_TRUE(kernels.insert(role.kernel).second) << "twice: " << role.kernel;
  }
}

TEST(ThreadRoles, KernelNameFromTheTableOrCut) {
  struct Case {
    std::string_view full;
    std::string_view kernel;
  };
  const Case cases[] = {
      {"korvaned", "korvaned"},
      {"korvaned-capture", "kd-capture"},
      {"korvaned-stop-limit", "kd-stop-limit"},
      {"sound-playback-thread", "sound-playback-"},
      {"exactly-15-byte", "exactly-15-byte"},
      // "é" is two bytes at offsets 14 and 15: it is dropped whole, not split.
      {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kr_rt::kernel_thread_name(c.full), c.kernel) << c.full;
}

TEST(NamedThread, KnowsItsFullNameWhileTheKernelHoldsTheShortForm) {
  struct Case {
    std::string full;
    std::string kernel;
  };
  const Case cases[] = {
      {"korvaned-clipboard", "kd-clipboard"},
      {"korvaned-pace", "korvaned-pace"},
      {"a-role-not-in-the-table", "a-role-not-in-t"},
  };
  for (const auto& c : cases) {
    std::string seen_full;
    std::string seen_kernel;
    std::string seen_given;
    auto t = kr_rt::spawn_named(c.full, [&] {
      seen_full = std::string(kr_rt::this_thread_name());
      seen_kernel = kr_sys::thread_name();
      seen_given = std::string(kr_rt::given_thread_name());
    });
    ASSERT_TRUE(t.ok()) << t.error().detail();
    t->join();
    EXPECT_EQ(seen_full, c.full);
    EXPECT_EQ(seen_given, c.full);
    EXPECT_EQ(seen_kernel, c.kernel);
  }
}

TEST(NamedThread, UnnamedThreadReportsTheKernelsName) {
  std::string seen;
  std::string given = "x";
  std::thread([&] {
    ASSERT_TRUE(kr_sys::set_thread_name("set-elsewhere").ok());
    seen = std::string(kr_rt::this_thread_name());
    // The program never named it: crash files call it unnamed.
    given = std::string(kr_rt::given_thread_name());
  }).join();
  EXPECT_EQ(seen, "set-elsewhere");
  EXPECT_EQ(given, "");
}
