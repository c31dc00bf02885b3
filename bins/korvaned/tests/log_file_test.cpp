#include "logfile/log_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "kr_rt/log.hpp"
#include "logfile/log_sink.hpp"

namespace fs = std::filesystem;
using korvaned::logfile::LogFile;
using korvaned::logfile::LogSink;
using korvaned::logfile::write_line;
using kr_rt::log::Level;

namespace {

fs::path fresh_dir() {
  static std::mt19937_64 rng{std::random_device{}()};
  fs::path dir = fs::temp_directory_path() / ("korvaned-log-" + std::to_string(rng()));
  fs::create_directories(dir);
  return dir;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void fill(const fs::path& p, std::size_t n) {
  std::ofstream out(p, std::ios::binary);
  out << std::string(n, 'x');
}

}  // namespace

TEST(LogTimestamp, CivilDates) {
  struct Case {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-5000, "1970-01-01T00:00:00.000Z"},
      {1773039903042, "2026-03-09T07:05:03.042Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {951868800999, "2000-03-01T00:00:00.999Z"},
      {1709251199999, "2024-02-29T23:59:59.999Z"},
      {4102444800000, "2100-01-01T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(korvaned::logfile::utc_timestamp(c.ms), c.text) << c.ms;
  }
}

TEST(LogLine, LevelPaddingMessageAndFields) {
  const std::int64_t t = 1773039903042;
  EXPECT_EQ(LogSink::format_line(t, Level::info, "starting port=47400 name=desk"),
            "2026-03-09T07:05:03.042Z  INFO starting port=47400 name=desk");
  EXPECT_EQ(LogSink::format_line(t, Level::warn, " code=5"),
            "2026-03-09T07:05:03.042Z  WARN  code=5");
  EXPECT_EQ(LogSink::format_line(t, Level::error, "x"), "2026-03-09T07:05:03.042Z ERROR x");
  EXPECT_EQ(LogSink::format_line(t, Level::debug, "x"), "2026-03-09T07:05:03.042Z DEBUG x");
  EXPECT_EQ(LogSink::format_line(t, Level::trace, "x"), "2026-03-09T07:05:03.042Z TRACE x");
}

TEST(LogFilter, OwnModulesFromInfoOthersFromWarn) {
  struct Case {
    const char* target;
    Level level;
    bool wanted;
  } cases[] = {
      {"korvaned::daemon", Level::info, true},
      {"korvaned", Level::info, true},
      {"korvane", Level::info, false},
      {"korvane", Level::warn, true},
      {"kr_link::quic::session", Level::warn, true},
      {"kr_link::quic::session", Level::info, true},
      {"kr_", Level::info, true},
      {"kr", Level::info, false},
      {"ngtcp2", Level::info, false},
      {"ngtcp2", Level::warn, true},
      {"korvaned::daemon", Level::debug, false},
      {"Korvaned::daemon", Level::info, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kr_rt::log::wanted(c.target, c.level), c.wanted) << c.target;
  }
}

TEST(LogFieldValues, WrittenForms) {
  EXPECT_EQ(kr_rt::log::real(1.0), "1.0");
  EXPECT_EQ(kr_rt::log::real(0.25), "0.25");
  EXPECT_EQ(kr_rt::log::boolean(false), "false");
  EXPECT_EQ(kr_rt::log::debug_text("a\"b\n"), "\"a\\\"b\\n\"");
  const std::uint8_t raw[] = {0x0a, 0x1b, 0xff};
  EXPECT_EQ(kr_rt::log::bytes(raw), "[0a 1b ff]");
}

TEST(LogRotation, MovesTheFileOnlyWhenTheLineWouldPassTheLimit) {
  const fs::path dir = fresh_dir();
  const fs::path log = dir / "korvaned.log";
  {
    fill(log, 4'194'000);
    LogFile f(log);
    ASSERT_TRUE(write_line(f, std::string(299, 'a')).ok());  // 300 bytes with its line feed
    EXPECT_EQ(fs::file_size(log), 4'194'300u);
    EXPECT_FALSE(fs::exists(dir / "korvaned.log.1"));
  }
  {
    fill(log, 4'194'000);
    LogFile f(log);
    ASSERT_TRUE(write_line(f, std::string(399, 'b')).ok());  // 400 bytes: would pass 4 MiB
    EXPECT_EQ(fs::file_size(dir / "korvaned.log.1"), 4'194'000u);
    EXPECT_EQ(read_all(log), std::string(399, 'b') + "\n");
  }
  {
    fill(log, 4'194'304 - 10);
    LogFile f(log);
    ASSERT_TRUE(write_line(f, std::string(9, 'c')).ok());  // exactly 4 MiB is allowed
    EXPECT_EQ(fs::file_size(log), 4'194'304u);
  }
  fs::remove_all(dir);
}

TEST(LogRotation, OversizedLineIsWrittenWholeAndTheNextRotates) {
  const fs::path dir = fresh_dir();
  const fs::path log = dir / "korvaned.log";
  LogFile f(log);
  const std::string huge(5'000'000, 'h');
  ASSERT_TRUE(write_line(f, huge).ok());
  EXPECT_EQ(fs::file_size(log), huge.size() + 1);
  ASSERT_TRUE(write_line(f, "next").ok());
  EXPECT_EQ(fs::file_size(dir / "korvaned.log.1"), huge.size() + 1);
  EXPECT_EQ(read_all(log), "next\n");
  fs::remove_all(dir);
}

TEST(LogRetry, FailedWriteWaitsThenEndsTheBrokenLine) {
  const fs::path dir = fresh_dir();
  // Every write fails, no space left: the log's folder leads to /dev and the log is /dev/full.
  const fs::path devices = dir / "devices";
  fs::create_directory_symlink("/dev", devices);
  const fs::path log = devices / "full";
  LogFile f(log);
  const auto t0 = std::chrono::steady_clock::now();
  auto failed = write_line(f, "lost", t0);
  ASSERT_FALSE(failed.ok());
  fs::remove(devices);  // the link alone
  fs::create_directory(devices);
  auto waiting = write_line(f, "still waiting", t0 + std::chrono::seconds(4));
  ASSERT_FALSE(waiting.ok());
  EXPECT_EQ(waiting.error(), "the log file is to be tried again later");
  EXPECT_FALSE(fs::exists(log));  // the disk was not touched
  ASSERT_TRUE(write_line(f, "back", t0 + std::chrono::seconds(5)).ok());
  EXPECT_EQ(read_all(log), "\nback\n");
  fs::remove_all(dir);
}

TEST(LogFile, ALinkInThePlaceOfTheLogIsNotWrittenThrough) {
  const fs::path dir = fresh_dir();
  const fs::path victim = dir / "victim";
  { std::ofstream(victim) << "secret\n"; }
  const fs::path log = dir / "korvaned.log";
  fs::create_symlink(victim, log);
  LogFile f(log);
  EXPECT_FALSE(write_line(f, "planted").ok());
  EXPECT_EQ(read_all(victim), "secret\n");
  fs::remove_all(dir);
}

TEST(LogRetry, FailedOpenWaitsFiveSeconds) {
  const fs::path dir = fresh_dir();
  fill(dir / "blocker", 1);  // a file where the log's folder should be
  const fs::path log = dir / "blocker" / "korvaned.log";
  LogFile f(log);
  const auto t0 = std::chrono::steady_clock::now();
  auto first = write_line(f, "one", t0);
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().find((dir / "blocker").string()), std::string::npos);
  fs::remove(dir / "blocker");
  EXPECT_FALSE(write_line(f, "two", t0 + std::chrono::milliseconds(4999)).ok());
  ASSERT_TRUE(write_line(f, "three", t0 + std::chrono::seconds(5)).ok());
  EXPECT_EQ(read_all(log), "three\n");
  fs::remove_all(dir);
}

TEST(LogSinkTest, EventsReachTheFileWithTheirFields) {
  const fs::path dir = fresh_dir();
  const fs::path log = dir / "logs" / "korvaned.log";
  auto sink = std::make_shared<LogSink>(log, false);
  ASSERT_TRUE(sink->open().ok());
  kr_rt::log::install(sink);
  kr_rt::log::info("korvaned::daemon", "starting",
                   {{"port", kr_rt::log::number(47400)}, {"name", kr_rt::log::text("desk")}});
  kr_rt::log::info("ngtcp2", "dropped: below WARN for a library");
  kr_rt::log::write("korvaned::daemon", Level::warn, "", {{"code", kr_rt::log::number(5)}});
  kr_rt::log::info("korvaned::daemon", "two\nlines");
  const std::string text = read_all(log);
  std::istringstream lines(text);
  std::string l1, l2, l3, l4;
  std::getline(lines, l1);
  std::getline(lines, l2);
  std::getline(lines, l3);
  std::getline(lines, l4);
  ASSERT_EQ(l1.size(), 24u + std::string("  INFO starting port=47400 name=desk").size());
  EXPECT_EQ(l1.substr(24), "  INFO starting port=47400 name=desk");
  EXPECT_EQ(l2.substr(24), "  WARN  code=5");
  EXPECT_EQ(l3.substr(24), "  INFO two");
  EXPECT_EQ(l4, "lines");
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  fs::remove_all(dir);
}
