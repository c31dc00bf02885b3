#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_input/clipboard/clip_content.hpp"
#include "kr_input/clipboard/image.hpp"
#include "kr_sys/thread_wake.hpp"
#include "kr_sys/x11_selection.hpp"
#include "kr_sys/x11_selection_owner.hpp"

namespace kr_input::clipboard {

inline constexpr const char* kClipboardThreadName = "korvaned-clipboard";

// One thing asked of the clipboard thread.
struct ClipRequest {
  enum class Kind : std::uint8_t { Read, WriteText, WriteFiles, WriteImage };
  Kind kind = Kind::Read;
  bool include_images = false;            // Read
  std::string text;                       // WriteText
  std::vector<std::string> files;         // WriteFiles
  ClipImage image;                        // WriteImage
  std::optional<std::string> image_text;  // WriteImage
};

// What the clipboard thread tells: the answer to a request, or that another program changed
// the clipboard (`Changed`).
struct ClipReport {
  enum class Kind : std::uint8_t { Read, Written, Changed };
  Kind kind = Kind::Changed;
  ClipContent content;               // Read
  std::optional<std::string> error;  // Written: the sentence when the write failed
};

// The thread "korvaned-clipboard": it waits on its requests and the X server at once, carries
// out reads and writes, serves what it wrote until another program takes the clipboard, and
// reports through the callback (called on the thread).
class X11ClipboardThread {
 public:
  using Report = std::function<void(ClipReport)>;
  static kr_core::Result<std::unique_ptr<X11ClipboardThread>, std::string> start(
      const std::string& display, Report report);
  // The same on connections already open.
  static kr_core::Result<std::unique_ptr<X11ClipboardThread>, std::string> start_on(
      std::unique_ptr<kr_sys::x11::ClipboardSelection> reader,
      std::unique_ptr<kr_sys::x11::ClipboardOwner> owner, Report report);
  ~X11ClipboardThread();
  X11ClipboardThread(const X11ClipboardThread&) = delete;
  X11ClipboardThread& operator=(const X11ClipboardThread&) = delete;

  // From any thread.
  void request(ClipRequest r);

 private:
  X11ClipboardThread(std::unique_ptr<kr_sys::x11::ClipboardSelection> reader,
                     std::unique_ptr<kr_sys::x11::ClipboardOwner> owner,
                     std::unique_ptr<kr_sys::WakeFd> wake, Report report);
  void run();
  void carry_out(ClipRequest& r);

  std::unique_ptr<kr_sys::x11::ClipboardSelection> reader_;
  std::unique_ptr<kr_sys::x11::ClipboardOwner> owner_;
  std::unique_ptr<kr_sys::WakeFd> wake_;
  Report report_;
  std::mutex mutex_;
  std::deque<ClipRequest> queue_;
  std::atomic<bool> stop_{false};
  bool owning_ = false;
  ClipContent written_;  // what this thread put on the clipboard, while it owns it
  std::uint64_t seen_changes_ = 0;
  std::thread thread_;
};

}  // namespace kr_input::clipboard
