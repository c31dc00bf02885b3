#pragma once

// What tests and benchmarks of files sent between two whole computers share: a source folder
// the test user can read, the receive folder of one computer for another, oracles read with
// the system's own tools (sha256sum, stat, getfattr), `korvane files` lines, and volumes
// mounted over a receive folder for as long as the value lives.

#include <sys/mount.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kr_test/computer.hpp"
#include "kr_test/file_pattern.hpp"
#include "kr_test/temp_folder.hpp"

namespace korvane_e2e {

namespace fs = std::filesystem;

// A path as one shell word.
inline std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A command line made by the test (no outside input); its output, or nothing when it failed.
inline std::optional<std::string> output_of(const std::string& command) {
  int rc = 0;
  auto out = korvaned_test::run_capture(command, rc);
  if (rc != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The file's SHA-256 as sha256sum prints it.
inline std::string sha256(const fs::path& path) {
  auto out = output_of("sha256sum -b " + quoted(path));
  return out ? out->substr(0, 64) : "unreadable: " + path.string();
}

// The file's modification time in Unix seconds, as stat prints it.
inline std::string mtime(const fs::path& path) {
  return output_of("stat -c %Y " + quoted(path)).value_or("unreadable: " + path.string());
}

// The value of the extended attribute that marks where a file came from; nothing when absent.
inline std::optional<std::string> origin_mark(const fs::path& path) {
  return output_of("getfattr --absolute-names --only-values -n user.xdg.origin.url " +
                   quoted(path));
}

// Sets a file's modification time to `seconds`.
inline bool set_mtime(const fs::path& path, std::int64_t seconds) {
  return output_of("touch -m -d @" + std::to_string(seconds) + " " + quoted(path)).has_value();
}

// A folder of files to send: made by the test, readable by the test user's korvaned.
class SourceFolder {
 public:
  fs::path operator/(const std::string& name) const { return dir_.path() / name; }
  // Hands everything written so far to `user`.
  void give_to(const kr_test::TestUser& user) const { kr_test::give_tree(dir_.path(), user); }

 private:
  kr_store::testing::TempFolder dir_;
};

// Where `to` puts files that come from the computer named `from`.
inline fs::path received_from(const Computer& to, const std::string& from) {
  return to.home().dir() / "downloads" / "Korvane" / from;
}

// The fingerprint `korvane peers` on `on` shows for the computer named `name`.
inline std::string fingerprint(const Computer& on, const std::string& name) {
  auto peers = on.korvane({"peers"});
  std::smatch m;
  if (!std::regex_search(peers.out, m, std::regex(name + "\\s+linux\\s+(\\S+)"))) return "";
  return m[1].str();
}

// The line of `korvane files` on `on` for the transfer whose line matches `pattern` (the
// detail line below it joined with a line feed when there is one), waited for within the
// limit; `last` holds the list as it was shown last.
inline std::optional<std::string> files_line(const Computer& on, const std::string& pattern,
                                             std::string& last) {
  const std::regex want(pattern);
  std::optional<std::string> found;
  comes_true([&] {
    const auto ran = on.korvane({"files"});
    last = "status " + std::to_string(ran.status) + "\n" + ran.out + ran.err;
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);) {
      if (!std::regex_search(line, want)) continue;
      std::string next;
      if (lines.peek() == ' ' && std::getline(lines, next)) line += "\n" + next;
      found = line;
      return true;
    }
    return false;
  });
  return found;
}

// A transfer's id as `korvane files` starts its line with.
inline std::string transfer_id(const std::string& line) {
  return line.substr(0, line.find(' '));
}

// A size as `korvane files` writes it ("999 bytes", "1.5 MB", "268 MB") in bytes, rounded as
// it was written; -1 when it is no size.
inline double size_value(const std::string& text) {
  static const std::regex size("^([0-9.]+) (bytes|KB|MB|GB|TB)$");
  std::smatch m;
  if (!std::regex_match(text, m, size)) return -1;
  const std::string units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double v = std::stod(m[1].str());
  for (const auto& u : units) {
    if (u == m[2].str()) break;
    v *= 1000;
  }
  return v;
}

// `n` bytes written as `korvane files` writes sizes.
inline std::string size_text(std::uint64_t n) {
  if (n < 1000) return std::to_string(n) + " bytes";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double x = static_cast<double>(n) / 1000;
  int unit = 0;
  while (x >= 1000 && unit < 3) x /= 1000, ++unit;
  char out[64];
  std::snprintf(out, sizeof out, x < 10 ? "%.1f %s" : "%.0f %s", x, units[unit]);
  return out;
}

// The veth end of one side of a desk sending at most `mbit` megabits a second, until lifted.
class Throttled {
 public:
  Throttled(const kr_link::testing::NetnsPair& net, int side, int mbit)
      : ns_(net.ns(side)), dev_(net.link(side)) {
    ok_ = kr_link::testing::run_quiet("ip netns exec " + ns_ + " tc qdisc add dev " + dev_ +
                                      " root tbf rate " + std::to_string(mbit) +
                                      "mbit burst 64kb latency 400ms") == 0;
  }
  ~Throttled() { lift(); }
  Throttled(const Throttled&) = delete;
  Throttled& operator=(const Throttled&) = delete;
  bool ok() const { return ok_; }
  void lift() {
    if (ok_)
      kr_link::testing::run_quiet("ip netns exec " + ns_ + " tc qdisc del dev " + dev_ + " root");
    ok_ = false;
  }

 private:
  std::string ns_, dev_;
  bool ok_ = false;
};

// A volume mounted over a folder, owned by the test user, unmounted when the value goes away.
class Mounted {
 public:
  // A tmpfs of `bytes` over `dir` (made when missing); empty when mounted, else why not.
  std::string tmpfs(const fs::path& dir, std::uint64_t bytes, const kr_test::TestUser& user) {
    fs::create_directories(dir);
    return mount("mount -t tmpfs -o size=" + std::to_string(bytes) +
                     ",mode=0700,uid=" + std::to_string(user.uid) +
                     ",gid=" + std::to_string(user.gid) + " korvane-test " + quoted(dir),
                 dir);
  }
  // A FAT file system of `bytes` on a loop device over `dir`, its image a sparse file in a
  // temporary folder; empty when mounted, else why not (mkfs.vfat's or mount's own words).
  std::string vfat(const fs::path& dir, std::uint64_t bytes, const kr_test::TestUser& user) {
    fs::create_directories(dir);
    image_.emplace();
    const auto image = *image_ / "fat.img";
    if (auto made = run("truncate -s " + std::to_string(bytes) + " " + quoted(image) +
                        " && mkfs.vfat -F 32 " + quoted(image));
        !made.empty()) {
      return made;
    }
    return mount("mount -t vfat -o loop,uid=" + std::to_string(user.uid) +
                     ",gid=" + std::to_string(user.gid) + " " + quoted(image) + " " + quoted(dir),
                 dir);
  }
  ~Mounted() {
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }

 private:
  static std::string run(const std::string& command) {
    int rc = 0;
    auto out = korvaned_test::run_capture(command, rc);
    return rc == 0 ? "" : out.empty() ? "failed: " + command : out;
  }
  std::string mount(const std::string& command, const fs::path& dir) {
    auto said = run(command);
    if (said.empty()) at_ = dir;
    return said;
  }
  fs::path at_;
  std::optional<kr_store::testing::TempFolder> image_;
};

}  // namespace korvane_e2e
