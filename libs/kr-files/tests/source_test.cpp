#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kr_files/sha256.hpp"
#include "kr_files/source.hpp"
#include "kr_test/temp_dir.hpp"

namespace kr_files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string hex(const Sha256::Digest& d) {
  static const char* x = "0123456789abcdef";
  std::string out;
  for (auto b : d) {
    out += x[b >> 4];
    out += x[b & 15];
  }
  return out;
}

Sha256::Digest sha(std::string_view bytes) {
  Sha256 h;
  h.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return h.finish();
}

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(hex(sha("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  const std::string piece(1000, 'a');
  for (int i = 0; i < 1000; ++i) {
    h.update({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
  }
  EXPECT_EQ(hex(h.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // finishing starts the state again empty
  EXPECT_EQ(hex(h.finish()), hex(sha("")));
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return s;
}

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// What the reader sent for one file, taken from its queue on this thread.
struct Read {
  std::vector<std::size_t> chunks;
  std::string data;
  std::optional<Sha256::Digest> digest;
  std::optional<std::string> failed;
  bool in_order = true;  // nothing after Digest or Failed
};

Read read(const fs::path& path, std::uint64_t size, std::uint64_t start) {
  auto [tx, rx] = kr_rt::make_queue<source::SourceMessage>(source::kQueue);
  std::thread reader(source::read_file, path, size, start, std::move(tx));
  Read r;
  for (;;) {
    auto m = rx.recv_for(120s);
    if (!m.ok()) {
      EXPECT_EQ(m.error(), kr_rt::RecvError::closed) << "the reader neither sent nor ended";
      break;
    }
    if (r.digest || r.failed) r.in_order = false;
    auto msg = std::move(m).value();
    if (auto* d = std::get_if<source::Data>(&msg)) {
      r.chunks.push_back(d->bytes.size());
      r.data.append(reinterpret_cast<const char*>(d->bytes.data()), d->bytes.size());
    } else if (auto* g = std::get_if<source::Digest>(&msg)) {
      r.digest = g->sha256;
    } else {
      r.failed = std::get<source::Failed>(msg).text;
    }
  }
  reader.join();
  return r;
}

TEST(ReadFile, ChunksAndDigest) {
  kr_test::TempDir dir("kr-files-read");
  const auto whole = pattern(600000);
  auto f = dir.path() / "f";
  put(f, whole);
  auto empty = dir.path() / "empty";
  put(empty, "");
  auto grown = dir.path() / "grown";
  put(grown, whole + "0123456789");
  struct Case {
    const char* what;
    fs::path path;
    std::uint64_t size, start;
    std::vector<std::size_t> chunks;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"from 0", f, 600000, 0, {262144, 262144, 75712}, whole},
      {"resumed at 300,000", f, 600000, 300000, {262144, 37856}, whole.substr(300000)},
      {"resumed at its end", f, 600000, 600000, {}, ""},
      {"start past the size", f, 600000, 700000, {}, ""},
      {"grown since the offer", grown, 600000, 0, {262144, 262144, 75712}, whole},
      {"empty", empty, 0, 0, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read(c.path, c.size, c.start);
    EXPECT_FALSE(r.failed) << *r.failed;
    EXPECT_TRUE(r.in_order);
    EXPECT_EQ(r.chunks, c.chunks);
    EXPECT_TRUE(r.data == c.sent);
    ASSERT_TRUE(r.digest);
    EXPECT_EQ(hex(*r.digest), hex(sha(c.path == empty ? "" : whole)));
  }
}

TEST(ReadFile, Failures) {
  kr_test::TempDir dir("kr-files-read");
  auto half = dir.path() / "half";
  put(half, pattern(300000));
  auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    fs::path path;
    std::uint64_t size, start;
    std::string failed;
    std::vector<std::size_t> chunks;
  };
  const std::vector<Case> cases = {
      {"shorter than offered",
       half,
       600000,
       0,
       half.string() + " got shorter while it was being sent: send it again",
       {262144, 37856}},
      {"shorter than the resume offset",
       half,
       600000,
       400000,
       half.string() + " got shorter while it was being sent: send it again",
       {}},
      {"deleted",
       dir.path() / "gone",
       10,
       0,
       (dir.path() / "gone").string() + " cannot be read: No such file or directory",
       {}},
      // opened without blocking although nothing writes to it, then refused
      {"a FIFO in its place",
       fifo,
       10,
       0,
       fifo.string() + " cannot be read: it is not a regular file",
       {}},
      {"a folder in its place",
       dir.path(),
       10,
       0,
       dir.path().string() + " cannot be read: it is not a regular file",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read(c.path, c.size, c.start);
    EXPECT_TRUE(r.in_order);
    EXPECT_FALSE(r.digest);
    EXPECT_EQ(r.failed.value_or("(none)"), c.failed);
    EXPECT_EQ(r.chunks, c.chunks);
  }
}

TEST(ReadFile, EndsWhenItsReaderIsGone) {
  kr_test::TempDir dir("kr-files-read");
  auto f = dir.path() / "big";
  put(f, pattern(20 * source::kChunk));
  auto [tx, rx] = kr_rt::make_queue<source::SourceMessage>(source::kQueue);
  auto done =
      std::async(std::launch::async, source::read_file, f, 20 * source::kChunk, 0, std::move(tx));
  auto first = rx.recv_for(120s);
  ASSERT_TRUE(first.ok());
  {
    auto gone = std::move(rx);  // the task ends: the queue's reader goes away
  }
  EXPECT_EQ(done.wait_for(120s), std::future_status::ready);
}

}  // namespace
}  // namespace kr_files
