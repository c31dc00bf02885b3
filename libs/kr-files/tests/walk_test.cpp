#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "kr_files/plan.hpp"
#include "kr_test/temp_dir.hpp"

namespace kr_files::plan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void put(const fs::path& p, const std::string& bytes = {}) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

void set_mtime(const fs::path& p, time_t sec, long nsec) {
  timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A socket bound to a path in the tree; the file stays after the socket closes.
void make_socket(const fs::path& p) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(p.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, p.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// Runs the planner on its own thread: a walk that blocks fails here instead of hanging.
OfferPlanResult plan_in_time(const std::vector<fs::path>& picks, bool strict = true,
                             std::uint8_t clipboard = 0) {
  auto f = std::async(std::launch::async, [&] { return plan(picks, strict, clipboard); });
  if (f.wait_for(300s) != std::future_status::ready) {
    ADD_FAILURE() << "the planner blocked";
    std::abort();
  }
  return f.get();
}

std::string error_text(const OfferPlanResult& r) {
  auto* e = std::get_if<PlanError>(&r);
  return e ? e->text() : "(a plan)";
}

TEST(SendPlan, WalksInByteOrderAndLeavesSpecialFilesOut) {
  kr_test::TempDir dir("kr-files-walk");
  auto top = dir.path() / "top";
  fs::create_directories(top / "sub");
  fs::create_directories(top / "empty");
  put(top / "b.txt", "bb");
  put(top / "A.txt", "a");
  put(top / "Z", "zzz");
  put(top / "\u00E9", "e");
  put(top / "sub" / "x", std::string(5000, 'x'));
  put(top / "old");
  set_mtime(top / "old", -1, 500000000);  // 1969-12-31 23:59:59.5 UTC
  put(top / "older");
  set_mtime(top / "older", -2, 500000000);
  put(top / "new");
  set_mtime(top / "new", 1, 500000000);
  fs::create_symlink(top / "b.txt", top / "link");
  fs::create_directory_symlink(top / "sub", top / "sublink");
  ASSERT_EQ(::mkfifo((top / "fifo").c_str(), 0600), 0);
  make_socket(top / "sock");

  auto r = plan_in_time({top}, true, 1);
  ASSERT_TRUE(std::holds_alternative<OfferPlan>(r)) << error_text(r);
  const auto& p = std::get<OfferPlan>(r);
  struct Want {
    std::string path;
    std::uint64_t size;
    ItemKind kind;
  };
  const std::vector<Want> want = {
      {"top", 0, ItemKind::folder},       {"top/A.txt", 1, ItemKind::file},
      {"top/Z", 3, ItemKind::file},       {"top/b.txt", 2, ItemKind::file},
      {"top/empty", 0, ItemKind::folder}, {"top/new", 0, ItemKind::file},
      {"top/old", 0, ItemKind::file},     {"top/older", 0, ItemKind::file},
      {"top/sub", 0, ItemKind::folder},   {"top/sub/x", 5000, ItemKind::file},
      {"top/\u00E9", 1, ItemKind::file},
  };
  ASSERT_EQ(p.items.size(), want.size());
  ASSERT_EQ(p.sources.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(p.items[i].path, want[i].path);
    EXPECT_EQ(p.items[i].size, want[i].size);
    EXPECT_EQ(p.items[i].kind, want[i].kind);
    if (want[i].kind == ItemKind::folder) {
      EXPECT_FALSE(p.sources[i]);
    } else {
      EXPECT_EQ(p.sources[i], dir.path() / want[i].path);
    }
  }
  EXPECT_EQ(p.items[5].mtime, 1);
  EXPECT_EQ(p.items[6].mtime, 0);  // not -1: truncated toward zero
  EXPECT_EQ(p.items[7].mtime, -1);
  EXPECT_EQ(p.left_out, 4u);  // link, sublink, fifo, sock
  EXPECT_EQ(p.total, 1u + 3 + 2 + 5000 + 1);
  EXPECT_EQ(p.clipboard, 1);
  EXPECT_NE(p.id, kr_core::files::OfferId{});
  auto again = plan_in_time({top});
  ASSERT_TRUE(std::holds_alternative<OfferPlan>(again));
  EXPECT_NE(std::get<OfferPlan>(again).id, p.id);
}

TEST(SendPlan, Picks) {
  kr_test::TempDir dir("kr-files-walk");
  auto d = dir.path();
  fs::create_directories(d / "folder");
  put(d / "folder" / "in", "1234");
  fs::create_directory_symlink(d / "folder", d / "picked-link");
  put(d / "file.txt", "hello");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  fs::create_symlink(d / "nowhere", d / "dangling");

  // a picked link is followed and named by its own name; a picked FIFO is left out
  auto r = plan_in_time({d / "picked-link/", d / "file.txt", d / "fifo"});
  ASSERT_TRUE(std::holds_alternative<OfferPlan>(r)) << error_text(r);
  const auto& p = std::get<OfferPlan>(r);
  ASSERT_EQ(p.items.size(), 3u);
  EXPECT_EQ(p.items[0].path, "picked-link");
  EXPECT_EQ(p.items[0].kind, ItemKind::folder);
  EXPECT_EQ(p.items[1].path, "picked-link/in");
  EXPECT_EQ(p.sources[1], d / "picked-link" / "in");
  EXPECT_EQ(p.items[2].path, "file.txt");
  EXPECT_EQ(p.left_out, 1u);
  EXPECT_EQ(p.total, 9u);

  struct Case {
    const char* what;
    std::vector<fs::path> picks;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, "nothing was picked to send"},
      {"only a FIFO", {d / "fifo"}, "nothing was picked to send"},
      {"missing",
       {d / "gone"},
       (d / "gone").string() + " cannot be read: No such file or directory"},
      {"dangling link",
       {d / "dangling"},
       (d / "dangling").string() + " cannot be read: No such file or directory"},
      {"the root", {"/"}, "/ has a name that is not Unicode: rename it and send again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_text(plan_in_time(c.picks)), c.want);
  }
}

TEST(SendPlan, NamesThatCannotTravel) {
  kr_test::TempDir dir("kr-files-walk");
  auto d = dir.path() / "t";
  fs::create_directories(d);
  for (int i = 1; i <= 5; ++i) put(d / ("q?" + std::to_string(i)));
  put(d / "ok");
  EXPECT_EQ(error_text(plan_in_time({d}, true)),
            "\"t/q?1\" (the character '?'), \"t/q?2\" (the character '?'), \"t/q?3\" (the "
            "character '?'), and 2 more cannot go to another computer: rename and send again");
  // without the Windows rules a question mark travels
  EXPECT_TRUE(std::holds_alternative<OfferPlan>(plan_in_time({d}, false)));
  put(d / "ab:c");
  EXPECT_EQ(error_text(plan_in_time({d / "ab:c"}, false)),
            "\"ab:c\" (the character ':') cannot go to another computer: rename and send again");
  // a letter and a colon read as a drive letter before the characters are looked at
  put(d / "a:b");
  EXPECT_EQ(error_text(plan_in_time({d / "a:b"}, true)),
            "\"a:b\" (a drive letter) cannot go to another computer: rename and send again");

  // a name that is not UTF-8, inside a folder and picked
  auto bad = d / std::string("caf\xE9");
  put(bad);
  EXPECT_EQ(error_text(plan_in_time({d}, false)),
            bad.string() + " has a name that is not Unicode: rename it and send again");
  EXPECT_EQ(error_text(plan_in_time({bad}, false)),
            bad.string() + " has a name that is not Unicode: rename it and send again");
}

TEST(SendPlan, LimitsOfCountAndNames) {
  kr_test::TempDir dir("kr-files-walk");
  auto d = dir.path() / "t";
  fs::create_directories(d);
  char name[16];
  for (int i = 0; i < 99999; ++i) {
    std::snprintf(name, sizeof name, "%06d", i);
    int fd = ::open((d / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // the folder and 99,999 files: exactly 100,000 items
  auto r = plan_in_time({d});
  ASSERT_TRUE(std::holds_alternative<OfferPlan>(r)) << error_text(r);
  const auto& p = std::get<OfferPlan>(r);
  ASSERT_EQ(p.items.size(), 100000u);
  EXPECT_EQ(p.items[1].path, "t/000000");
  EXPECT_EQ(p.items.back().path, "t/099998");
  put(d / "one-more");
  EXPECT_EQ(error_text(plan_in_time({d})),
            "more than 100000 files and folders at once: send fewer, or a zip of them");

  // 16,000 names of 255 bytes take more than 4 MiB with 19 bytes each
  auto big = dir.path() / "b";
  fs::create_directories(big);
  for (int i = 0; i < 16000; ++i) {
    std::snprintf(name, sizeof name, "%06d", i);
    int fd = ::open((big / (name + std::string(249, 'n'))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC,
                    0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  EXPECT_EQ(error_text(plan_in_time({big})),
            "the names take more than 4 MiB: send fewer at once, or a zip of them");
}

}  // namespace
}  // namespace kr_files::plan
