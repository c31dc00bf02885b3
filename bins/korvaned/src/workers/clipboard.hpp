#pragma once

// The clipboard thread: reads and writes this computer's clipboard on the engine's requests,
// one at a time in arrival order, and reports each outcome on the worker-event queue.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ports/clipboard.hpp"
#include "engine/worker_event.hpp"
#include "kr_core/result.hpp"
#include "kr_input/clipboard/clip_content.hpp"
#include "kr_input/clipboard/image.hpp"
#include "kr_rt/queue.hpp"
#include "workers/queue_channel.hpp"

namespace korvaned::workers {

// This computer's clipboard, used from the clipboard thread alone.
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // What the clipboard holds; images are looked at only when `images` is true.
  virtual kr_input::clipboard::ClipContent read(bool images) = 0;
  virtual kr_core::Status<std::string> write_text(const std::string& text) = 0;
  virtual kr_core::Status<std::string> write_files(const std::vector<std::string>& paths) = 0;
  // `image` carries its pixels and the PNG that goes on the clipboard; the backend takes them,
  // so that the pixels are never copied.
  virtual kr_core::Status<std::string> write_image(kr_input::clipboard::ClipImage image,
                                                   const std::optional<std::string>& text) = 0;
};

// Makes the backend on the clipboard thread; the error is a sentence.
class ClipboardFactory {
 public:
  virtual ~ClipboardFactory() = default;
  virtual kr_core::Result<std::unique_ptr<ClipboardBackend>, std::string> make() = 0;
};

// A factory that always fails with `why`.
class UnavailableClipboardFactory final : public ClipboardFactory {
 public:
  explicit UnavailableClipboardFactory(std::string why) : why_(std::move(why)) {}
  kr_core::Result<std::unique_ptr<ClipboardBackend>, std::string> make() override {
    return kr_core::Err{why_};
  }

 private:
  std::string why_;
};

using ClipboardWorkerChannel = QueueChannel<engine::ClipboardChannel, engine::ClipboardRequest>;

// Makes the backend (a failure is reported once as `Unavailable` and answers every later
// request), then serves requests until every sender is gone.
void run_clipboard(kr_rt::Receiver<engine::ClipboardRequest> requests, ClipboardFactory& factory,
                   kr_rt::Sender<engine::WorkerEvent> events,
                   std::shared_ptr<engine::ImageSlot> slot);

}  // namespace korvaned::workers
