#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "input_fixture.hpp"
#include "kr_input/clipboard/image.hpp"
#include "kr_input/clipboard/x11_read.hpp"
#include "kr_sys/x11_selection.hpp"
#include "kr_test/temp_dir.hpp"
#include "kr_test/xvfb.hpp"
#include "selection_owner.hpp"

namespace kr_input::testing {
namespace {

namespace fs = std::filesystem;
using clipboard::ClipContent;
using Kind = ClipContent::Kind;

class ClipboardRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    auto s = kr_sys::x11::open_clipboard_selection(x_.display());
    ASSERT_TRUE(s.ok()) << s.error();
    selection_ = std::move(*s);
    kr_rt::log::install(lines_);
  }

  // Waits until the selection's owner changed since `before`.
  void wait_owner_change(std::uint64_t before) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (selection_->owner_changes() == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    ASSERT_NE(selection_->owner_changes(), before) << "the owner did not take the clipboard";
  }

  // xclip takes the clipboard with these bytes as the target and serves them from then on.
  void xclip_offers(const std::string& target, const std::string& bytes) {
    const fs::path file = dir_.path() / "offer";
    std::ofstream(file, std::ios::binary) << bytes;
    const std::uint64_t before = selection_->owner_changes();
    const Ran r = run({"sh", "-c",
                       "xclip -selection clipboard -t '" + target + "' -i '" + file.string() +
                           "' >/dev/null 2>&1"},
                      x_.display());
    ASSERT_EQ(r.status, 0);
    wait_owner_change(before);
  }

  ClipContent read(bool images = true) {
    return clipboard::read_x11_clipboard(*selection_, images);
  }

  Xvfb x_;
  std::unique_ptr<kr_sys::x11::ClipboardSelection> selection_;
  kr_test::TempDir dir_{"kr-clip"};
  std::shared_ptr<LogLines> lines_ = std::make_shared<LogLines>();
};

TEST_F(ClipboardRead, TextsFromAnotherProgram) {
  std::string big((4u << 20) + 4096, 'x');  // larger than one request: sent incrementally
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    std::string bytes;
    ClipContent want;
  };
  const Case cases[] = {
      {"utf-8", "grüße, 世界", ClipContent::of_text("grüße, 世界")},
      {"cut at a zero byte", std::string("before\0after", 12), ClipContent::of_text("before")},
      {"incremental", big, ClipContent::of_text(big)},
      {"bad utf-8", "caf\xe9", ClipContent{}},
      {"overlong", "\xc0\xaf", ClipContent{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xclip_offers("UTF8_STRING", c.bytes);
    const ClipContent got = read();
    EXPECT_EQ(got.kind, c.want.kind);
    EXPECT_EQ(got.text, c.want.text);
  }
}

TEST_F(ClipboardRead, FileListsFromAnotherProgram) {
  struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"two", "file:///tmp/a%20b\r\nfile://localhost/etc/hosts\r\n", {"/tmp/a b", "/etc/hosts"}},
      {"comment", "# copied\nfile:///srv/x\n", {"/srv/x"}},
      {"not a file", "file:///tmp/a\nhttps://example.org/b\n", {}},
      {"other host", "file://far/tmp/a\n", {}},
      {"bad escape", "file:///tmp/%zz\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xclip_offers("text/uri-list", c.list);
    const ClipContent got = read();
    EXPECT_EQ(got.kind, c.files.empty() ? Kind::Empty : Kind::Files);
    EXPECT_EQ(got.files, c.files);
  }
}

clipboard::ClipImage picture() {
  clipboard::ClipImage img;
  img.width = 9;
  img.height = 5;
  img.layout = clipboard::PixelLayout::Rgba;
  for (std::uint32_t i = 0; i < img.width * img.height * 4; ++i)
    img.pixels.push_back(static_cast<std::uint8_t>(i * 7));
  return img;
}

TEST_F(ClipboardRead, APngIsCheckedAndSentAsItIs) {
  const clipboard::Bytes png = *clipboard::encode_png(picture());
  std::string bytes(png.begin(), png.end());
  xclip_offers("image/png", bytes + "trailing");
  ClipContent got = read();
  ASSERT_EQ(got.kind, Kind::Image) << got.failure;
  EXPECT_EQ(got.png, png);
  EXPECT_EQ(read(false).kind, Kind::Empty);

  xclip_offers("image/png", "GIF89a not a png at all");
  got = read();
  ASSERT_EQ(got.kind, Kind::ImageProblem);
  EXPECT_EQ(got.problem->text, "the clipboard's PNG is not a PNG");
}

TEST_F(ClipboardRead, ABmpBecomesAPngOfTheSamePixels) {
  const clipboard::ClipImage img = picture();
  clipboard::Bytes dib(clipboard::kDibHeaderBytes + img.width * img.height * 4);
  clipboard::image_to_dib(img, dib);
  std::string file = "BM";
  const std::uint32_t size = static_cast<std::uint32_t>(14 + dib.size());
  const std::uint32_t offset = 14 + clipboard::kDibHeaderBytes;
  file.append(reinterpret_cast<const char*>(&size), 4);
  file.append(4, '\0');
  file.append(reinterpret_cast<const char*>(&offset), 4);
  file.append(dib.begin(), dib.end());
  xclip_offers("image/bmp", file);
  const ClipContent got = read();
  ASSERT_EQ(got.kind, Kind::Image) << (got.problem ? got.problem->text : got.failure);
  auto back = clipboard::decode_png(got.png);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(back->pixels, img.pixels);
}

TEST_F(ClipboardRead, ATargetBeyondTheLimitIsLeftOutWithAWarning) {
  xclip_offers("UTF8_STRING", std::string((17u << 20) + 5, 'y'));
  EXPECT_EQ(read().kind, Kind::Empty);
  EXPECT_TRUE(lines_->has(
      "the clipboard's format UTF8_STRING is 17 MiB, more than this computer can copy now"));
}

TEST_F(ClipboardRead, WhatTheOwnerMarksOrOffers) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> targets;
    ClipContent want;
  };
  const Case cases[] = {
      {"secret",
       {{"x-kde-passwordManagerHint", "secret"}, {"UTF8_STRING", "hunter2"}},
       ClipContent::of(Kind::Private)},
      {"other hint",
       {{"x-kde-passwordManagerHint", "public"}, {"UTF8_STRING", "hunter2"}},
       ClipContent::of_text("hunter2")},
      {"files before text",
       {{"x-special/gnome-copied-files", "copy\nfile:///home/u/a.txt"}, {"UTF8_STRING", "a.txt"}},
       ClipContent::of_files({"/home/u/a.txt"})},
      {"text beside an image",
       {{"UTF8_STRING", "caption"}, {"image/png", "not a png"}},
       ClipContent::image_problem(
           clipboard::ImageProblem::unreadable("the clipboard's PNG is not a PNG"), "caption")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = selection_->owner_changes();
    SelectionOwner owner(x_.display(), {c.targets, false, 0});
    wait_owner_change(before);
    EXPECT_EQ(read(), c.want);
  }
}

TEST_F(ClipboardRead, AnOwnerThatChangesOnceIsReadAgainAndTwiceIsPrivate) {
  {
    const std::uint64_t before = selection_->owner_changes();
    SelectionOwner owner(x_.display(), {{{"UTF8_STRING", "steady"}}, false, 1});
    wait_owner_change(before);
    EXPECT_EQ(read(), ClipContent::of_text("steady"));
    EXPECT_GE(owner.requests(), 3);  // the first read's targets, then the second read
  }
  const std::uint64_t before = selection_->owner_changes();
  SelectionOwner owner(x_.display(), {{{"UTF8_STRING", "moving"}}, false, 1000});
  wait_owner_change(before);
  EXPECT_EQ(read().kind, Kind::Private);
}

TEST_F(ClipboardRead, ASilentOwnerLeavesTheClipboardAsItIs) {
  const std::uint64_t before = selection_->owner_changes();
  SelectionOwner owner(x_.display(), {{}, true, 0});
  wait_owner_change(before);
  const auto start = std::chrono::steady_clock::now();
  const ClipContent got = read();
  EXPECT_EQ(got.kind, Kind::Failed);
  EXPECT_EQ(got.failure,
            "SlowOwner did not answer for the clipboard within 300 ms, so it was left as it is");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(ClipboardRead, NoOwnerIsEmpty) {
  EXPECT_EQ(read().kind, Kind::Empty);
}

}  // namespace
}  // namespace kr_input::testing
