#include "kr_input/clipboard/x11_clipboard_thread.hpp"

#include "kr_input/clipboard/x11_read.hpp"
#include "kr_input/clipboard/x11_write.hpp"
#include "kr_rt/thread_name.hpp"
#include "kr_sys/process.hpp"

namespace kr_input::clipboard {

kr_core::Result<std::unique_ptr<X11ClipboardThread>, std::string> X11ClipboardThread::start(
    const std::string& display, Report report) {
  auto reader = kr_sys::x11::open_clipboard_selection(display);
  if (!reader) return kr_core::Err{std::move(reader.error())};
  auto owner = kr_sys::x11::open_clipboard_owner(display);
  if (!owner) return kr_core::Err{std::move(owner.error())};
  return start_on(std::move(*reader), std::move(*owner), std::move(report));
}

kr_core::Result<std::unique_ptr<X11ClipboardThread>, std::string> X11ClipboardThread::start_on(
    std::unique_ptr<kr_sys::x11::ClipboardSelection> reader,
    std::unique_ptr<kr_sys::x11::ClipboardOwner> owner, Report report) {
  auto wake = kr_sys::WakeFd::make();
  if (!wake) return kr_core::Err{std::move(wake.error())};
  return std::unique_ptr<X11ClipboardThread>(new X11ClipboardThread(
      std::move(reader), std::move(owner), std::move(*wake), std::move(report)));
}

X11ClipboardThread::X11ClipboardThread(std::unique_ptr<kr_sys::x11::ClipboardSelection> reader,
                                       std::unique_ptr<kr_sys::x11::ClipboardOwner> owner,
                                       std::unique_ptr<kr_sys::WakeFd> wake, Report report)
    : reader_(std::move(reader)),
      owner_(std::move(owner)),
      wake_(std::move(wake)),
      report_(std::move(report)) {
  seen_changes_ = reader_->owner_changes();
  thread_ = std::thread([this] { run(); });
}

X11ClipboardThread::~X11ClipboardThread() {
  stop_ = true;
  wake_->wake();
  thread_.join();
}

void X11ClipboardThread::request(ClipRequest r) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(r));
  }
  wake_->wake();
}

void X11ClipboardThread::run() {
  kr_rt::name_this_thread(kClipboardThreadName);
  const int fds[] = {wake_->fd(), owner_->fd(), reader_->fd()};
  bool ready[3] = {};
  while (!stop_) {
    for (;;) {
      std::optional<ClipRequest> next;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) break;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      carry_out(*next);
    }
    // The owner's connection is served right before the wait, owned or not. A write waits for
    // the server's answers on it, and what came meanwhile (a program asking for the clipboard
    // just taken) waits in the connection's own queue, where it no longer makes the connection
    // readable: left there, it would wait for the next wake, and its asker with it. Events
    // left unread on the connection (a request to an owner no more, its own window's changes)
    // would wake this loop again at once, for ever.
    if (!owner_->serve(0)) owning_ = false;
    // Owner changes that are not this thread's own writes: another program copied.
    const std::uint64_t changes = reader_->owner_changes();
    if (changes != seen_changes_) {
      seen_changes_ = changes;
      report_(ClipReport{ClipReport::Kind::Changed, {}, std::nullopt});
    }
    (void)kr_sys::wait_readable(fds, -1, ready);
    if (ready[0]) wake_->drain();
  }
}

void X11ClipboardThread::carry_out(ClipRequest& r) {
  if (r.kind == ClipRequest::Kind::Read) {
    if (owning_ && !owner_->serve(0)) owning_ = false;
    // This thread cannot answer itself while it reads: what it owns, it knows.
    ClipContent content = owning_ ? written_ : read_x11_clipboard(*reader_, r.include_images);
    if (owning_ && !r.include_images && content.kind == ClipContent::Kind::Image)
      content = content.text ? ClipContent::of_text(*content.text) : ClipContent{};
    report_(ClipReport{ClipReport::Kind::Read, std::move(content), std::nullopt});
    return;
  }
  TargetMap targets;
  std::string what;
  ClipContent written;
  switch (r.kind) {
    case ClipRequest::Kind::WriteText:
      targets = text_targets(r.text);
      what = "the text";
      written = ClipContent::of_text(r.text);
      break;
    case ClipRequest::Kind::WriteFiles:
      targets = file_targets(r.files);
      what = "the files";
      written = ClipContent::of_files(r.files);
      break;
    default:
      written = ClipContent::image(r.image.png, r.image_text);
      // The request's pixels become the bitmap on the clipboard: no copy of them is made.
      targets = image_targets(std::move(r.image), r.image_text);
      what = "the image";
      break;
  }
  const std::uint64_t before = reader_->owner_changes();
  auto result = write_x11_clipboard(*owner_, what, std::move(targets));
  owning_ = result.ok();
  if (owning_) {
    written_ = std::move(written);
    // The owner change this write makes is ours, not a copy elsewhere: wait (briefly) until
    // the server reported it, so that only later changes count as another program's.
    const int fd = reader_->fd();
    bool ready = false;
    for (int i = 0; i < 30 && reader_->owner_changes() == before; ++i)
      (void)kr_sys::wait_readable(std::span<const int>(&fd, 1), 10, std::span<bool>(&ready, 1));
  }
  seen_changes_ = reader_->owner_changes();
  // What the write held on its way (an image's pixels, the clipboard's earlier content) is
  // free now: the system gets it back.
  kr_sys::give_back_free_memory();
  report_(ClipReport{ClipReport::Kind::Written,
                     {},
                     result.ok() ? std::nullopt : std::optional<std::string>(result.error())});
}

}  // namespace kr_input::clipboard
