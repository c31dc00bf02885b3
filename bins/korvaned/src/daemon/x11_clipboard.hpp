#pragma once

// The X11 clipboard thread as the clipboard worker's backend: each request waits for the
// thread's answer to it.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kr_input/clipboard/x11_clipboard_thread.hpp"
#include "workers/clipboard.hpp"

namespace korvaned::daemon {

class X11ClipboardBackend final : public workers::ClipboardBackend {
 public:
  // The answers of the X11 thread, handed from its callback to the waiting request.
  struct Answers {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<kr_input::clipboard::ClipReport> reports;
  };
  X11ClipboardBackend(std::shared_ptr<Answers> answers,
                      std::unique_ptr<kr_input::clipboard::X11ClipboardThread> thread)
      : answers_(std::move(answers)), thread_(std::move(thread)) {}

  kr_input::clipboard::ClipContent read(bool images) override;
  kr_core::Status<std::string> write_text(const std::string& text) override;
  kr_core::Status<std::string> write_files(const std::vector<std::string>& paths) override;
  kr_core::Status<std::string> write_image(kr_input::clipboard::ClipImage image,
                                           const std::optional<std::string>& text) override;

 private:
  kr_input::clipboard::ClipReport ask(kr_input::clipboard::ClipRequest request);
  kr_core::Status<std::string> write(kr_input::clipboard::ClipRequest request);

  std::shared_ptr<Answers> answers_;
  std::unique_ptr<kr_input::clipboard::X11ClipboardThread> thread_;
};

// The clipboard of the X display named, or of $DISPLAY without a name; without any display the
// backend cannot be made and says the no-display sentence.
class X11ClipboardFactory final : public workers::ClipboardFactory {
 public:
  explicit X11ClipboardFactory(std::optional<std::string> display = std::nullopt)
      : display_(std::move(display)) {}
  kr_core::Result<std::unique_ptr<workers::ClipboardBackend>, std::string> make() override;

 private:
  std::optional<std::string> display_;
};

}  // namespace korvaned::daemon
