#include "workers/clipboard.hpp"

#include "kr_core/clip_digest.hpp"
#include "kr_core/overload.hpp"

namespace korvaned::workers {

namespace {

namespace clip = engine::clip;
using kr_input::clipboard::ClipContent;

void report(kr_rt::Sender<engine::WorkerEvent>& events, engine::ClipboardResult result) {
  // When the engine is gone the outcome has no reader; the thread goes on.
  (void)events.try_send(engine::worker::Clipboard{std::move(result)});
}

template <class T>
kr_core::Result<std::uint64_t, std::string> counted(const kr_core::Status<std::string>& status,
                                                    T count) {
  if (!status) return kr_core::Err{status.error()};
  return static_cast<std::uint64_t>(count);
}

// Decodes the image that came, encodes it afresh for this clipboard and writes it.
kr_core::Result<clip::ImageDone, std::string> write_image(ClipboardBackend& backend,
                                                          const engine::PendingImage& pending) {
  auto decoded = kr_input::clipboard::decode_png(pending.png);
  if (!decoded) return kr_core::Err{"the image was refused: " + decoded.error().text};
  kr_input::clipboard::ClipImage image = std::move(decoded).value();
  auto encoded = kr_input::clipboard::encode_png(image);
  if (!encoded) return kr_core::Err{"the image was refused: " + encoded.error().text};
  image.png = std::move(encoded).value();
  clip::ImageDone done{image.width, image.height, image.png.size(),
                       kr_core::image_digest(pending.text, image.png)};
  if (auto written = backend.write_image(std::move(image), pending.text); !written) {
    return kr_core::Err{written.error()};
  }
  return done;
}

}  // namespace

void run_clipboard(kr_rt::Receiver<engine::ClipboardRequest> requests, ClipboardFactory& factory,
                   kr_rt::Sender<engine::WorkerEvent> events,
                   std::shared_ptr<engine::ImageSlot> slot) {
  std::unique_ptr<ClipboardBackend> backend;
  std::string why;
  if (auto made = factory.make()) {
    backend = std::move(made).value();
  } else {
    why = made.error();
    report(events, clip::Unavailable{why});
  }
  const kr_core::Status<std::string> unavailable = kr_core::Err{why};
  while (auto request = requests.recv()) {
    std::visit(
        kr_core::Overload{
            [&](clip::ReadFor& r) {
              ClipContent content = backend ? backend->read(r.images) : ClipContent::failed(why);
              report(events, clip::Read{r.direction, r.generation, r.seat, std::move(content)});
            },
            [&](clip::WriteText& w) {
              auto done = backend ? backend->write_text(w.text) : unavailable;
              report(events, clip::TextSet{w.seat, counted(done, w.text.size())});
            },
            [&](clip::WriteFiles& w) {
              auto done = backend ? backend->write_files(w.paths) : unavailable;
              report(events, clip::FilesSet{w.seat, counted(done, w.paths.size())});
            },
            [&](clip::WriteImage& w) {
              std::optional<engine::PendingImage> pending;
              {
                std::lock_guard lock(slot->mutex);
                // A newer image took the slot: it has a request of its own.
                if (!slot->image || slot->image->number != w.number) return;
                pending = std::move(slot->image);
                slot->image.reset();
              }
              kr_core::Result<clip::ImageDone, std::string> outcome =
                  backend ? write_image(*backend, *pending)
                          : kr_core::Result<clip::ImageDone, std::string>(kr_core::Err{why});
              report(events,
                     clip::ImageSet{pending->seat, pending->generation, std::move(outcome)});
            },
        },
        *request);
  }
}

}  // namespace korvaned::workers
