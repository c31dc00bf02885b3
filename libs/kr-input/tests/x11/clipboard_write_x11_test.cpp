#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "kr_input/clipboard/image.hpp"
#include "kr_input/clipboard/x11_read.hpp"
#include "kr_input/clipboard/x11_write.hpp"
#include "kr_sys/x11_selection.hpp"
#include "kr_sys/x11_selection_owner.hpp"
#include "kr_test/xvfb.hpp"

namespace kr_input::testing {
namespace {

using namespace std::chrono_literals;
using clipboard::Bytes;

class ClipboardWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    auto o = kr_sys::x11::open_clipboard_owner(x_.display());
    ASSERT_TRUE(o.ok()) << o.error();
    owner_ = std::move(*o);
  }
  void TearDown() override { stop_serving(); }

  // Owns the clipboard with these targets and serves it on a thread of its own.
  void write(const std::string& what, clipboard::TargetMap targets) {
    stop_serving();
    auto r = clipboard::write_x11_clipboard(*owner_, what, std::move(targets));
    ASSERT_TRUE(r.ok()) << r.error();
    stop_ = false;
    lost_ = false;
    server_ = std::thread([this] {
      while (!stop_) {
        if (!owner_->serve(50)) {
          lost_ = true;
          return;
        }
      }
    });
  }
  void stop_serving() {
    stop_ = true;
    if (server_.joinable()) server_.join();
  }

  std::string xclip_out(const std::string& target) {
    const Ran r = run({"xclip", "-selection", "clipboard", "-o", "-t", target}, x_.display());
    EXPECT_EQ(r.status, 0) << target;
    return r.out;
  }

  Xvfb x_;
  std::unique_ptr<kr_sys::x11::ClipboardOwner> owner_;
  std::thread server_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> lost_{false};
};

TEST_F(ClipboardWrite, TextsReachAnotherProgram) {
  std::string big((4u << 20) + 4096, 'z');  // served in pieces
  for (std::size_t i = 0; i < big.size(); i += 1009) big[i] = static_cast<char>('a' + i % 26);
  for (const std::string& text : {std::string("grüße, 世界"), big}) {
    write("the text", clipboard::text_targets(text));
    EXPECT_EQ(xclip_out("UTF8_STRING"), text);
    const std::string targets = xclip_out("TARGETS");
    EXPECT_NE(targets.find("UTF8_STRING\n"), std::string::npos) << targets;
    EXPECT_NE(targets.find("TIMESTAMP\n"), std::string::npos) << targets;
    // Our own reader takes it too, the large one in pieces.
    auto reader = kr_sys::x11::open_clipboard_selection(x_.display());
    ASSERT_TRUE(reader.ok()) << reader.error();
    EXPECT_EQ(clipboard::read_x11_clipboard(**reader, true), clipboard::ClipContent::of_text(text));
  }
}

TEST_F(ClipboardWrite, FilesAreOfferedAsACopy) {
  write("the files", clipboard::file_targets({"/tmp/a b", "/srv/ü.txt"}));
  EXPECT_EQ(xclip_out("x-special/gnome-copied-files"),
            "copy\nfile:///tmp/a%20b\nfile:///srv/%C3%BC.txt");
  EXPECT_EQ(xclip_out("text/uri-list"), "file:///tmp/a%20b\r\nfile:///srv/%C3%BC.txt\r\n");
  // And they read back as the same files.
  auto reader = kr_sys::x11::open_clipboard_selection(x_.display());
  ASSERT_TRUE(reader.ok()) << reader.error();
  const auto got = clipboard::read_x11_clipboard(**reader, true);
  EXPECT_EQ(got.files, (std::vector<std::string>{"/tmp/a b", "/srv/ü.txt"}));
}

TEST_F(ClipboardWrite, AnImageIsOfferedAsPngAndBmpWithItsText) {
  clipboard::ClipImage img;
  img.width = 6;
  img.height = 4;
  img.layout = clipboard::PixelLayout::Rgba;
  for (int i = 0; i < 6 * 4 * 4; ++i) img.pixels.push_back(static_cast<std::uint8_t>(i * 11));
  img.png = *clipboard::encode_png(img);
  write("the image", clipboard::image_targets(img, std::string("caption")));
  const std::string png = xclip_out("image/png");
  EXPECT_EQ(Bytes(png.begin(), png.end()), img.png);
  const std::string bmp = xclip_out("image/bmp");
  ASSERT_GT(bmp.size(), 14u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  const Bytes dib(bmp.begin() + 14, bmp.end());
  auto layout = clipboard::read_bitmap_header(dib);
  ASSERT_TRUE(layout.ok()) << layout.error().text;
  EXPECT_EQ(clipboard::bitmap_to_image(dib, *layout).pixels, img.pixels);
  EXPECT_EQ(xclip_out("UTF8_STRING"), "caption");
}

TEST_F(ClipboardWrite, AnotherOwnerEndsTheServing) {
  write("the text", clipboard::text_targets("ours"));
  EXPECT_EQ(xclip_out("UTF8_STRING"), "ours");
  const Ran r = run({"sh", "-c", "echo theirs | xclip -selection clipboard -i >/dev/null 2>&1"},
                    x_.display());
  ASSERT_EQ(r.status, 0);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!lost_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(lost_);
  EXPECT_EQ(xclip_out("UTF8_STRING"), "theirs\n");
}

}  // namespace
}  // namespace kr_input::testing
