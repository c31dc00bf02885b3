#include "kr_store/write_whole.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "child_process.hpp"
#include "kr_test/temp_folder.hpp"

namespace kr_store {
namespace {

using testing::file_bytes;
using testing::names_in;
using testing::put_file;
using testing::TempFolder;

TEST(WriteWhole, CreatesMissingFoldersAndWritesExactBytes) {
  TempFolder tmp;
  auto target = tmp / "a" / "b" / "peers.toml";
  std::string bytes("version = 1\npeer = []\n\0tail", 27);
  ASSERT_TRUE(write_whole(target, bytes).ok());
  EXPECT_EQ(file_bytes(target), bytes);
  EXPECT_EQ(names_in(tmp / "a" / "b"), std::set<std::string>{"peers.toml"});
  struct stat st;
  ASSERT_EQ(::stat((tmp / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(write_whole(target, "").ok());
  EXPECT_EQ(file_bytes(target), "");
}

TEST(WriteWhole, SecretFileIsTheUsersAlone) {
  TempFolder tmp;
  auto target = tmp / "identity.key";
  ASSERT_TRUE(write_whole(target, std::string(32, 'k'), kSecretFileMode).ok());
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteWhole, LeftoverFileUnderTheNextTemporaryNameIsRemovedFirst) {
  TempFolder tmp;
  auto target = tmp / "state.toml";
  ASSERT_TRUE(write_whole(target, "x").ok());
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"state.toml"});
  // Plant a stale file under every name the next call of this process could use.
  std::string pid = std::to_string(::getpid());
  for (int n = 0; n < 1000; ++n) {
    put_file(tmp / ("state.toml." + pid + "-" + std::to_string(n) + ".tmp"), "stale");
  }
  auto before = names_in(tmp.path()).size();
  ASSERT_TRUE(write_whole(target, "fresh").ok());
  EXPECT_EQ(file_bytes(target), "fresh");
  EXPECT_EQ(names_in(tmp.path()).size(), before - 1);
}

TEST(WriteWhole, FailedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
  TempFolder tmp;
  // A target that is a non-empty folder cannot be replaced by a file.
  auto target = tmp / "peers.toml";
  std::filesystem::create_directory(target);
  put_file(target / "inside", "old");
  auto done = write_whole(target, "new");
  ASSERT_FALSE(done.ok());
  const auto* io = done.error().as<StoreError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->path, target);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"peers.toml"});
  EXPECT_EQ(file_bytes(target / "inside"), "old");
}

TEST(WriteWhole, ParentThatIsAFileFailsNamingTheFolder) {
  TempFolder tmp;
  put_file(tmp / "data", "a file");
  auto done = write_whole(tmp / "data" / "x" / "state.toml", "s");
  ASSERT_FALSE(done.ok());
  const auto* io = done.error().as<StoreError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->path, tmp / "data" / "x");
  EXPECT_EQ(file_bytes(tmp / "data"), "a file");
}

TEST(WriteWhole, ReplaceThroughNamesTheStepThatFailed) {
  TempFolder tmp;
  auto target = tmp / "config.toml";
  put_file(target, "old");
  // A temporary name in a folder that does not exist cannot be created.
  auto failed = replace_through(tmp / "missing" / "config.toml.tmp", target, "new", kFileMode);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->step, ReplaceStep::create);
  EXPECT_EQ(failed->cause, IoError::os(ENOENT));
  // A name that is taken by something other than a file is not taken over.
  std::filesystem::create_directory(tmp / "taken");
  failed = replace_through(tmp / "taken", target, "new", kFileMode);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->step, ReplaceStep::create);
  // A target that is a non-empty folder cannot be replaced; the temporary file goes.
  std::filesystem::create_directory(tmp / "dir");
  put_file(tmp / "dir" / "inside", "x");
  failed = replace_through(tmp / "dir.tmp", tmp / "dir", "new", kFileMode);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->step, ReplaceStep::rename);
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"config.toml", "dir", "taken"}));
  EXPECT_EQ(file_bytes(target), "old");

  EXPECT_FALSE(replace_through(tmp / "config.toml.tmp", target, "new", kFileMode).has_value());
  EXPECT_EQ(file_bytes(target), "new");
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"config.toml", "dir", "taken"}));
}

TEST(WriteWhole, UniqueSuffixCarriesTheProcessAndNeverRepeats) {
  const std::string prefix = "." + std::to_string(::getpid()) + "-";
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string s = unique_suffix();
    EXPECT_TRUE(s.starts_with(prefix)) << s;
    EXPECT_TRUE(seen.insert(s).second) << s;
  }
}

TEST(WriteWhole, TwoThreadsWritingOneTargetBothComplete) {
  TempFolder tmp;
  auto target = tmp / "peers.toml";
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  bool ok_a = false, ok_b = false;
  std::thread ta([&] {
    for (int i = 0; i < 20; ++i) ok_a = write_whole(target, a).ok();
  });
  std::thread tb([&] {
    for (int i = 0; i < 20; ++i) ok_b = write_whole(target, b).ok();
  });
  ta.join();
  tb.join();
  EXPECT_TRUE(ok_a);
  EXPECT_TRUE(ok_b);
  std::string got = file_bytes(target);
  EXPECT_TRUE(got == a || got == b);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"peers.toml"});
}

TEST(WriteWhole, WriterKilledBeforeTheRenameLeavesTheOldFileWhole) {
  TempFolder tmp;
  auto target = tmp / "peers.toml";
  const std::string old = "version = 1\npeer = []\n";
  put_file(target, old);
  // The child may write files of at most 64 KiB: writing 1 MiB kills it with SIGXFSZ in the
  // middle of the temporary file, after some bytes are written and before the rename.
  testing::Child child({KR_STORE_HELPER, "write", target.string(), "1048576", "n"}, 65536);
  int status = child.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(file_bytes(target), old);
  // The torn temporary file stays under its unique name; the target was never touched.
  auto names = names_in(tmp.path());
  ASSERT_EQ(names.size(), 2u);
  std::string temp = *std::find_if(names.begin(), names.end(),
                                   [](const std::string& n) { return n != "peers.toml"; });
  EXPECT_EQ(temp, "peers.toml." + std::to_string(child.pid()) + "-0.tmp");
  EXPECT_EQ(file_bytes(tmp / temp), std::string(65536, 'n'));
  // The next start takes the dead writer's leftover away and keeps the target.
  EXPECT_EQ(remove_stale_temporaries(tmp.path()), 1u);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"peers.toml"});
  EXPECT_EQ(file_bytes(target), old);
}

TEST(WriteWhole, StaleTemporariesOfOtherProcessesGoAndEverythingElseStays) {
  // No process has an id above the system's largest, 2^22.
  const std::string dead = "4194305";
  const std::string self = std::to_string(::getpid());
  struct Name {
    std::string name;
    bool stale;
  };
  struct Sweep {
    const char* what;
    std::string stem;  // none: write_whole's temporaries
    std::vector<Name> names;
  };
  const Sweep sweeps[] = {
      {"write_whole's",
       "",
       {
           {"korvaned.toml." + dead + "-0.tmp", true},
           {"peers.toml." + dead + "-17.tmp", true},
           {"a.b.toml." + dead + "-3.tmp", true},
           {"korvaned.toml." + self + "-3.tmp", false},  // a writer of this process may be busy
           {"korvaned.toml.1-5.tmp", false},             // and so may one that still runs
           {"korvaned.toml", false},
           {"notes.tmp", false},
           {"korvaned.toml.12a-1.tmp", false},
           {"korvaned.toml." + dead + "-.tmp", false},
           {"korvaned.toml." + dead + "-1.tmp.x", false},
           {"korvaned.toml-" + dead + "-1.tmp", false},
           {"." + dead + "-1.tmp", false},
           {"korvaned.toml.99999999999-1.tmp", false},  // beyond any process id
           {"config.toml.tmp." + dead + "-0", false},   // one file's saves' own
       }},
      {"one file's saves'",
       "config.toml.tmp",
       {
           {"config.toml.tmp." + dead + "-0", true},
           {"config.toml.tmp." + dead + "-12", true},
           {"config.toml.tmp." + self + "-1", false},
           {"config.toml.tmp.1-2", false},
           {"config.toml.tmp", false},
           {"config.toml.tmp." + dead + "-", false},
           {"config.toml.tmp." + dead, false},
           {"config.toml.tmp-" + dead + "-0", false},
           {"other.toml.tmp." + dead + "-0", false},
           {"config.toml." + dead + "-0.tmp", false},  // write_whole's
       }},
  };
  for (const Sweep& sweep : sweeps) {
    SCOPED_TRACE(sweep.what);
    TempFolder tmp;
    std::set<std::string> kept;
    std::size_t stale = 0;
    for (const Name& n : sweep.names) {
      put_file(tmp / n.name, "x");
      if (n.stale) ++stale;
      if (!n.stale) kept.insert(n.name);
    }
    // A folder under such a name is nothing a writer makes.
    const std::string folder = "state.toml." + dead + "-2.tmp";
    std::filesystem::create_directory(tmp / folder);
    kept.insert(folder);
    EXPECT_EQ(remove_stale_temporaries(tmp.path(), sweep.stem), stale);
    EXPECT_EQ(names_in(tmp.path()), kept);
    // A folder that does not exist has nothing to remove.
    EXPECT_EQ(remove_stale_temporaries(tmp / "missing", sweep.stem), 0u);
  }
}

TEST(WriteWhole, WriterKilledAtAnyMomentLeavesOneWholeContent) {
  TempFolder tmp;
  auto target = tmp / "peers.toml";
  const std::size_t size = 256 * 1024;
  for (int round = 0; round < 5; ++round) {
    testing::Child child({KR_STORE_HELPER, "churn", target.string(), std::to_string(size)});
    for (int i = 0; i < 3 + round; ++i) ASSERT_EQ(child.read_line(), "wrote");
    child.kill(SIGKILL);
    child.wait();
    std::string got = file_bytes(target);
    EXPECT_TRUE(got == std::string(size, 'a') || got == std::string(size, 'b'))
        << "size " << got.size();
  }
}

}  // namespace
}  // namespace kr_store
