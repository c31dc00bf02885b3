// The clipboard follows the keyboard: reads sent to the computer the keyboard goes to or comes
// back from, and clips from other computers accepted once per route and written here.
#include <fmt/format.h>

#include "engine/engine.hpp"
#include "kr_core/clip_digest.hpp"
#include "kr_core/overload.hpp"
#include "kr_core/proto/utf8.hpp"

namespace korvaned::engine {

namespace {

using kr_api::Said;
using kr_input::clipboard::ClipContent;
using kr_input::clipboard::ImageProblem;
constexpr std::string_view kTarget = "korvaned::engine::clip";
constexpr std::string_view kClipboardTarget = "korvaned::clipboard";

std::uint64_t kib(std::uint64_t bytes) {
  return (bytes + 1023) / 1024;
}

}  // namespace

bool Engine::clipboard_granted(const SeatId& seat) const {
  std::shared_lock lock(parts_.roster->lock);
  for (const auto& peer : parts_.roster->roster.peers) {
    if (peer.id == seat) return peer.grants.clipboard;
  }
  return false;
}

bool Engine::seat_has(const SeatId& seat, std::string_view feature) const {
  auto it = seats_.find(seat);
  return it != seats_.end() && it->second.has(feature);
}

bool Engine::clipboard_goes_to(const SeatId& seat) const {
  return parts_.settings.clipboard.follow && clipboard_granted(seat) &&
         seat_has(seat, "clipboard.text.v1");
}

void Engine::ask_clipboard_read(ClipDirection direction, std::uint64_t generation,
                                const SeatId& seat) {
  if (!parts_.clipboard) return;
  // A clipboard thread that is gone drops the request.
  (void)parts_.clipboard->send(
      clip::ReadFor{direction, generation, seat, seat_has(seat, "clipboard.image.v1")});
}

void Engine::refresh_guest(std::uint64_t now) {
  const guest::GuestRoute& route = guest_.route();
  if (route.state == guest::RouteState::Vacant) {
    guest_clip_marker_.reset();
  } else if (!guest_seen_ || guest_seen_->first != route.seat ||
             guest_seen_->second != route.epoch) {
    // A new guest: its clip is awaited once, when its input leaves.
    guest_seen_ = std::make_pair(route.seat, route.epoch);
    guest_clip_marker_ = guest_seen_;
  }
  if (route_clip_marker_ && now >= route_clip_marker_->until) route_clip_marker_.reset();
  if (image_marker_ && now >= image_marker_->until) image_marker_.reset();
}

// --- results of the clipboard thread ---------------------------------------------------------

void Engine::on_clipboard_result(ClipboardResult result) {
  std::visit(
      kr_core::Overload{
          [&](clip::Unavailable& u) {
            std::string sentence =
                fmt::format("the clipboard does not follow the keyboard: {}", u.why);
            kr_rt::log::warn(kTarget, sentence);
            if (parts_.settings.clipboard.follow) {
              problems_.raise(std::move(sentence),
                              Said::make("clipboard_unavailable").with("why", u.why));
            }
            clipboard_problem_ = std::move(u.why);
          },
          [&](clip::Read& r) { on_clipboard_read(std::move(r)); },
          [&](clip::FilesSet& f) {
            if (f.outcome) {
              kr_rt::log::info(kTarget,
                               fmt::format("files from {}'s clipboard are on this one ({} names): "
                                           "paste them",
                                           seat_name(f.seat), f.outcome.value()));
            } else {
              kr_rt::log::warn(kTarget,
                               fmt::format("files from {} could not be put on the clipboard "
                                           "here: {}",
                                           seat_name(f.seat), f.outcome.error()));
            }
          },
          [&](clip::ImageSet& s) {
            const std::string name = seat_name(s.seat);
            if (!s.outcome) {
              kr_rt::log::warn(
                  kTarget, fmt::format("the clipboard's image from {} could not be set here: {}",
                                       name, s.outcome.error()));
              post(fmt::format("the image copied on {} could not be put on this clipboard: {}",
                               name, s.outcome.error()),
                   Said::make("clipboard_image_not_set")
                       .with("seat", name)
                       .with("why", s.outcome.error()),
                   s.seat, now_ms());
              return;
            }
            const clip::ImageDone& done = s.outcome.value();
            // The image as set here differs from the one that came; it must not go back as new.
            if (last_clip_exchange_ && last_clip_exchange_->seat == s.seat &&
                last_clip_exchange_->generation == s.generation) {
              last_clip_exchange_->digest = done.digest;
            }
            kr_rt::log::info(kTarget,
                             fmt::format("the clipboard's image from {} is here ({} × {}, {} KiB "
                                         "as PNG)",
                                         name, done.width, done.height, kib(done.png_bytes)));
          },
          [&](clip::TextSet& t) {
            if (t.outcome) {
              kr_rt::log::info(kTarget, fmt::format("the clipboard from {} is here ({} bytes)",
                                                    seat_name(t.seat), t.outcome.value()));
            } else {
              kr_rt::log::warn(kTarget,
                               fmt::format("the clipboard from {} could not be set here: {}",
                                           seat_name(t.seat), t.outcome.error()));
            }
          },
      },
      result);
}

void Engine::on_clipboard_read(clip::Read r) {
  if (r.direction == ClipDirection::ToTarget) {
    // Only the route it was read for may take it.
    const std::optional<SeatId> aimed = aimed_seat(gate_.phase);
    if (!aimed || *aimed != r.seat || r.generation != static_cast<std::uint64_t>(gate_.epoch)) {
      return;
    }
  }
  const std::string name = seat_name(r.seat);
  const bool say_skip = r.direction == ClipDirection::Back;
  ClipContent& c = r.content;
  using Kind = ClipContent::Kind;
  const bool empty = c.kind == Kind::Empty ||
                     (c.kind == Kind::Text && (!c.text || c.text->empty())) ||
                     (c.kind == Kind::Files && c.files.empty());
  if (c.kind == Kind::Failed) {
    kr_rt::log::warn(kTarget, fmt::format("nothing went to {}: {}", name, c.failure));
  } else if (empty) {
    if (say_skip) {
      kr_rt::log::info(kTarget, fmt::format("nothing went back to {}: the clipboard here held no "
                                            "text, image or files korvane could read{}",
                                            name, ""));
    }
  } else if (c.kind == Kind::Text) {
    send_clipboard_text(r.seat, r.generation, say_skip, *c.text);
  } else if (c.kind == Kind::Files) {
    offer_clipboard_files(r.seat, r.generation, std::move(c.files));
  } else if (c.kind == Kind::Image || c.kind == Kind::ImageProblem) {
    send_clipboard_image(r.seat, r.generation, say_skip, std::move(c));
  } else if (c.kind == Kind::Private) {
    kr_rt::log::info(kTarget, fmt::format("the clipboard holds an item a password manager marked "
                                          "as secret, so it stays here and nothing went to {}",
                                          name));
  }
}

bool Engine::came_from(const ClipExchange& exchange, bool say_skip, std::string_view name,
                       std::string_view what) {
  if (last_clip_exchange_ != exchange) return false;
  if (say_skip) {
    kr_rt::log::info(kTarget, fmt::format("nothing went back to {}: the clipboard here still "
                                          "holds the {} that came from it",
                                          name, what));
  }
  return true;
}

void Engine::send_clipboard_text(const SeatId& seat, std::uint64_t generation, bool say_skip,
                                 const std::string& text) {
  if (text.size() > kClipTextLimit) {
    kr_rt::log::info(kTarget, fmt::format("the clipboard holds {} KiB of text, more than the 1024 "
                                          "KiB that may go to another computer, so it stays here",
                                          kib(text.size())));
    return;
  }
  const std::string name = seat_name(seat);
  const ClipExchange exchange{seat, generation, kr_core::text_digest(text)};
  if (came_from(exchange, say_skip, name, "text")) return;
  auto sent = parts_.link->send_clipboard(seat, kr_link::ClipboardItem{generation, text});
  if (!sent) {
    kr_rt::log::warn(
        kTarget, fmt::format("the clipboard could not go to {}: {}", name, sent.error().message()));
    return;
  }
  last_clip_exchange_ = exchange;
  kr_rt::log::info(kTarget, fmt::format("the clipboard went to {} ({} bytes)", name, text.size()));
}

void Engine::offer_clipboard_files(const SeatId& seat, std::uint64_t generation,
                                   std::vector<std::string> paths) {
  if (!parts_.files) return;
  const std::string name = seat_name(seat);
  if (!seat_has(seat, "files.v1")) {
    kr_rt::log::info(kTarget, fmt::format("the clipboard holds files, and {} runs a Korvane that "
                                          "does not take them, so they stay here",
                                          name));
    return;
  }
  const ClipExchange offer{seat, generation, kr_core::files_digest(paths)};
  if (last_files_offer_ == offer) return;
  last_files_offer_ = offer;
  kr_rt::log::info(kTarget, fmt::format("the clipboard holds {} files and folders: they are "
                                        "offered to {}",
                                        paths.size(), name));
  parts_.files->offer_clipboard(seat, std::move(paths));
}

void Engine::send_clipboard_image(const SeatId& seat, std::uint64_t generation, bool say_skip,
                                  ClipContent content) {
  const std::string name = seat_name(seat);
  std::optional<std::string> text = std::move(content.text);
  if (content.kind == ClipContent::Kind::ImageProblem) {
    const ImageProblem& problem = *content.problem;
    kr_rt::log::info(kTarget, fmt::format("the clipboard's image stays here and did not go to {}: "
                                          "{}",
                                          name, problem.text));
    const std::uint64_t now = now_ms();
    switch (problem.kind) {
      case ImageProblem::Kind::TooBig:
        post(fmt::format("the copied image is too large to go to {}: {}", name, problem.text),
             Said::make("clipboard_image_too_big").with("seat", name), seat, now);
        break;
      case ImageProblem::Kind::NoMemory:
        post(fmt::format("the copied image could not go to {}: {}", name, problem.text),
             Said::make("clipboard_image_no_memory").with("seat", name), seat, now);
        break;
      default:
        post(fmt::format("the copied image did not go to {}: {}", name, problem.text),
             Said::make("clipboard_image_not_sent").with("seat", name).with("why", problem.text),
             seat, now);
        break;
    }
    if (text) send_clipboard_text(seat, generation, say_skip, *text);
    return;
  }
  if (text && text->size() > kClipTextLimit) {
    kr_rt::log::info(kTarget, fmt::format("the text copied with the image is {} KiB, more than the "
                                          "1024 KiB that may go to another computer, so the "
                                          "image goes alone",
                                          kib(text->size())));
    text.reset();
  }
  const ClipExchange exchange{seat, generation, kr_core::image_digest(text, content.png)};
  if (came_from(exchange, say_skip, name, "image")) return;
  const std::uint64_t png_bytes = content.png.size();
  const std::uint64_t text_bytes = text ? text->size() : 0;
  auto sent = parts_.link->send_image(
      seat, kr_link::ClipboardImage{generation, text, std::move(content.png)});
  if (sent) {
    last_clip_exchange_ = exchange;
    kr_rt::log::info(kTarget, fmt::format("the clipboard's image went to {} ({} KiB of PNG, {} "
                                          "bytes of text)",
                                          name, kib(png_bytes), text_bytes));
    return;
  }
  const std::string why = sent.error().message();
  kr_rt::log::warn(kTarget, fmt::format("the clipboard's image could not go to {}: {}", name, why));
  post(fmt::format("the copied image did not go to {}: {}", name, why),
       Said::make("clipboard_image_not_sent").with("seat", name).with("why", why), seat, now_ms());
  if (text) send_clipboard_text(seat, generation, say_skip, *text);
}

void Engine::on_files_for_clipboard(const SeatId& seat, std::vector<std::string> paths) {
  if (parts_.settings.clipboard.follow && clipboard_granted(seat)) {
    if (parts_.clipboard) (void)parts_.clipboard->send(clip::WriteFiles{seat, std::move(paths)});
    return;
  }
  kr_rt::log::info(kTarget, fmt::format("files from {}'s clipboard are in Downloads; the shared "
                                        "clipboard is off, so they were not put on this one",
                                        seat_name(seat)));
}

// --- clips from other computers --------------------------------------------------------------

bool Engine::clipboard_taken_from(const SeatId& sender, std::string_view refusal) {
  if (parts_.settings.clipboard.follow && clipboard_granted(sender)) return true;
  const std::string name = seat_name(sender);
  kr_rt::log::info(kTarget, fmt::format(fmt::runtime(refusal), name, name));
  return false;
}

bool Engine::take_route_clip(const SeatId& sender, std::uint64_t generation) {
  if (guest_clip_marker_ && guest_clip_marker_->first == sender &&
      guest_clip_marker_->second == generation) {
    guest_clip_marker_.reset();
    return true;
  }
  if (route_clip_marker_ && route_clip_marker_->seat == sender &&
      route_clip_marker_->epoch == generation) {
    route_clip_marker_.reset();
    return true;
  }
  return false;
}

void Engine::on_clipboard_item(const SeatId& sender, std::uint64_t generation, std::string text) {
  if (!clipboard_taken_from(sender,
                            "{} sent its clipboard, which this computer does not take "
                            "from it (the shared clipboard is off here, or for {})")) {
    return;
  }
  const std::string name = seat_name(sender);
  // Refused before any marker is touched, so that the route's clip can still come.
  if (text.size() > kClipTextLimit) {
    kr_rt::log::warn(kTarget, fmt::format("{} sent {} KiB of clipboard, more than the 1024 KiB "
                                          "allowed; it was ignored",
                                          name, kib(text.size())));
    return;
  }
  if (!kr_core::proto::is_utf8(text)) {
    kr_rt::log::warn(kTarget,
                     fmt::format("{} sent a clipboard that is not text; it was ignored", name));
    return;
  }
  refresh_guest(now_ms());
  if (!take_route_clip(sender, generation)) {
    kr_rt::log::info(kTarget, fmt::format("{} sent a clipboard this computer does not await from "
                                          "it now (not the one clip of a route between them, or "
                                          "not in time); it was ignored",
                                          name));
    return;
  }
  const ClipExchange exchange{sender, generation, kr_core::text_digest(text)};
  if (last_clip_exchange_ == exchange) return;  // already here
  last_clip_exchange_ = exchange;
  if (parts_.clipboard) (void)parts_.clipboard->send(clip::WriteText{sender, std::move(text)});
}

void Engine::on_image_started(const SeatId& sender, std::uint64_t generation) {
  if (!clipboard_taken_from(sender,
                            "{} began to send its clipboard's image, which this computer "
                            "does not take from it (the shared clipboard is off here, or "
                            "for {})")) {
    return;
  }
  const std::uint64_t now = now_ms();
  refresh_guest(now);
  if (!take_route_clip(sender, generation)) {
    kr_rt::log::info(kTarget, fmt::format("{} began to send an image this computer does not await "
                                          "from it now (not the one clip of a route between "
                                          "them, or not in time); it will be ignored",
                                          seat_name(sender)));
    return;
  }
  image_marker_ = ImageMarker{sender, generation, kr_core::gate::add_ms(now, kImageMarkerMs)};
}

void Engine::on_clipboard_image(const SeatId& sender, kr_link::ClipboardImage image) {
  if (!clipboard_taken_from(sender,
                            "{} sent its clipboard's image, which this computer does not "
                            "take from it (the shared clipboard is off here, or for {})")) {
    return;
  }
  refresh_guest(now_ms());
  if (!image_marker_ || image_marker_->seat != sender || image_marker_->generation != image.id) {
    kr_rt::log::info(kTarget, fmt::format("{} sent an image this computer does not await from it "
                                          "now (not the one clip of a route between them, or "
                                          "more than two minutes after it began); it was ignored",
                                          seat_name(sender)));
    return;
  }
  image_marker_.reset();
  const ClipExchange exchange{sender, image.id, kr_core::image_digest(image.text, image.png)};
  if (last_clip_exchange_ == exchange) return;
  last_clip_exchange_ = exchange;
  const std::uint64_t number = ++images_handed_;
  bool replaced = false;
  {
    std::lock_guard lock(parts_.image_slot->mutex);
    replaced = parts_.image_slot->image.has_value();
    parts_.image_slot->image =
        PendingImage{number, std::move(image.png), std::move(image.text), sender, image.id};
  }
  if (replaced) {
    kr_rt::log::info(kClipboardTarget,
                     "an image that came for the clipboard was replaced by a "
                     "later one before it was written");
  }
  if (parts_.clipboard) (void)parts_.clipboard->send(clip::WriteImage{number});
}

}  // namespace korvaned::engine
