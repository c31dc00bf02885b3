#include "daemon/x11_clipboard.hpp"

#include <cstdlib>

#include "kr_sys/x11_input.hpp"

namespace korvaned::daemon {

namespace cb = kr_input::clipboard;

cb::ClipReport X11ClipboardBackend::ask(cb::ClipRequest request) {
  thread_->request(std::move(request));
  // The X11 thread answers each request once, in order; each of its steps is bounded.
  std::unique_lock lock(answers_->mutex);
  answers_->ready.wait(lock, [&] { return !answers_->reports.empty(); });
  cb::ClipReport report = std::move(answers_->reports.front());
  answers_->reports.pop_front();
  return report;
}

kr_core::Status<std::string> X11ClipboardBackend::write(cb::ClipRequest request) {
  cb::ClipReport report = ask(std::move(request));
  if (report.error) return kr_core::Err{std::move(*report.error)};
  return kr_core::kOk;
}

cb::ClipContent X11ClipboardBackend::read(bool images) {
  cb::ClipRequest r;
  r.kind = cb::ClipRequest::Kind::Read;
  r.include_images = images;
  return ask(std::move(r)).content;
}

kr_core::Status<std::string> X11ClipboardBackend::write_text(const std::string& text) {
  cb::ClipRequest r;
  r.kind = cb::ClipRequest::Kind::WriteText;
  r.text = text;
  return write(std::move(r));
}

kr_core::Status<std::string> X11ClipboardBackend::write_files(
    const std::vector<std::string>& paths) {
  cb::ClipRequest r;
  r.kind = cb::ClipRequest::Kind::WriteFiles;
  r.files = paths;
  return write(std::move(r));
}

kr_core::Status<std::string> X11ClipboardBackend::write_image(
    cb::ClipImage image, const std::optional<std::string>& text) {
  cb::ClipRequest r;
  r.kind = cb::ClipRequest::Kind::WriteImage;
  r.image = std::move(image);
  r.image_text = text;
  return write(std::move(r));
}

kr_core::Result<std::unique_ptr<workers::ClipboardBackend>, std::string>
X11ClipboardFactory::make() {
  std::optional<std::string> display = display_;
  if (!display) {
    const char* env = std::getenv("DISPLAY");
    if (env && *env) display = env;
  }
  if (!display || display->empty()) return kr_core::Err{std::string(kr_sys::x11::kNoDisplay)};
  auto answers = std::make_shared<X11ClipboardBackend::Answers>();
  // Changes made by other programs are not answers: the clipboard is read only when asked.
  auto thread = cb::X11ClipboardThread::start(*display, [answers](cb::ClipReport report) {
    if (report.kind == cb::ClipReport::Kind::Changed) return;
    {
      std::lock_guard lock(answers->mutex);
      answers->reports.push_back(std::move(report));
    }
    answers->ready.notify_one();
  });
  if (!thread) return kr_core::Err{std::move(thread).error()};
  return std::unique_ptr<workers::ClipboardBackend>(
      std::make_unique<X11ClipboardBackend>(std::move(answers), std::move(thread).value()));
}

}  // namespace korvaned::daemon
