#pragma once

// A clipboard held in memory, for tests and machines without one: what is written is read back.

#include <memory>
#include <mutex>

#include "workers/clipboard.hpp"

namespace korvaned::workers {

// The simulated clipboard's content, shared between the clipboard thread and its owner.
struct SimClipboardCell {
  std::mutex mutex;
  kr_input::clipboard::ClipContent content;
  // Set: every write fails with this sentence.
  std::optional<std::string> refuse;
};

class SimClipboard final : public ClipboardBackend {
 public:
  explicit SimClipboard(std::shared_ptr<SimClipboardCell> cell) : cell_(std::move(cell)) {}

  kr_input::clipboard::ClipContent read(bool images) override {
    using Kind = kr_input::clipboard::ClipContent::Kind;
    std::lock_guard lock(cell_->mutex);
    kr_input::clipboard::ClipContent c = cell_->content;
    if (!images && (c.kind == Kind::Image || c.kind == Kind::ImageProblem)) {
      return c.text ? kr_input::clipboard::ClipContent::of_text(*c.text)
                    : kr_input::clipboard::ClipContent{};
    }
    return c;
  }
  kr_core::Status<std::string> write_text(const std::string& text) override {
    return put(kr_input::clipboard::ClipContent::of_text(text));
  }
  kr_core::Status<std::string> write_files(const std::vector<std::string>& paths) override {
    return put(kr_input::clipboard::ClipContent::of_files(paths));
  }
  kr_core::Status<std::string> write_image(kr_input::clipboard::ClipImage image,
                                           const std::optional<std::string>& text) override {
    return put(kr_input::clipboard::ClipContent::image(image.png, text));
  }

 private:
  kr_core::Status<std::string> put(kr_input::clipboard::ClipContent content) {
    std::lock_guard lock(cell_->mutex);
    if (cell_->refuse) return kr_core::Err{*cell_->refuse};
    cell_->content = std::move(content);
    return kr_core::kOk;
  }
  std::shared_ptr<SimClipboardCell> cell_;
};

class SimClipboardFactory final : public ClipboardFactory {
 public:
  explicit SimClipboardFactory(std::shared_ptr<SimClipboardCell> cell) : cell_(std::move(cell)) {}
  kr_core::Result<std::unique_ptr<ClipboardBackend>, std::string> make() override {
    return std::unique_ptr<ClipboardBackend>(std::make_unique<SimClipboard>(cell_));
  }

 private:
  std::shared_ptr<SimClipboardCell> cell_;
};

}  // namespace korvaned::workers
