// The clipboard follows the keyboard: reads sent to the computer the keyboard goes to or comes
// back from, and clips from other computers accepted once per route and written here.
#include "engine/clipboard/clipboard.hpp"

#include <fmt/format.h>

#include <shared_mutex>

#include "engine/guest/guest_route.hpp"
#include "engine/problems.hpp"
#include "engine/requests/done.hpp"
#include "engine/seat_entry.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/status.hpp"
#include "kr_core/clip_digest.hpp"
#include "kr_core/gate/gate.hpp"
#include "kr_core/gate/phase.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_core/overload.hpp"
#include "kr_core/proto/utf8.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/roster.hpp"
#include "kr_store/roster_writer.hpp"
#include "kr_store/settings/changes.hpp"
#include "kr_store/settings/settings.hpp"

namespace korvaned::engine::clipboard {

namespace {

namespace msg = kr_core::msg;
using kr_api::Said;
using kr_core::id::SeatId;
using kr_input::clipboard::ClipContent;
using kr_input::clipboard::ImageProblem;
constexpr std::string_view kTarget = "korvaned::engine::clip";
constexpr std::string_view kClipboardTarget = "korvaned::clipboard";

std::uint64_t kib(std::uint64_t bytes) {
  return (bytes + 1023) / 1024;
}

}  // namespace

Clipboard::Clipboard(Identity& who, Seats& seats, const GateView& gate_view,
                     SettingsStore& settings, LinkSender& link, ProblemList& problems,
                     const guest::GuestRoute& guest_route, std::shared_ptr<ClipboardChannel> thread,
                     std::shared_ptr<ImageSlot> slot, std::shared_ptr<FilesService> files)
    : who_(who),
      seats_(seats),
      gate_view_(gate_view),
      settings_(settings),
      link_(link),
      problems_(problems),
      guest_route_(guest_route),
      thread_(std::move(thread)),
      slot_(std::move(slot)),
      files_(std::move(files)) {}

// --- the face the engine sees ----------------------------------------------------------------

bool Clipboard::on_peer_message(const SeatId& sender, const msg::ControlMessage& message) {
  const auto* release = message.as<msg::Release>();
  if (!release) return false;
  // The route that brought the sender's input here is over: its clipboard goes back to it.
  const guest::GuestRoute& route = guest_route_;
  if (route.state != guest::RouteState::Vacant && route.seat == sender &&
      route.epoch == release->epoch && (route.keyboard_on || route.pointer_on)) {
    const std::string name = who_.seat_name(sender);
    if (!clipboard_goes_to(sender)) {
      kr_rt::log::info(kTarget, fmt::format("nothing goes back to {}: the shared clipboard is off "
                                            "here, or for it, or its Korvane does not take one",
                                            name));
    } else if (image_marker_ && image_marker_->seat == sender &&
               image_marker_->generation == release->epoch) {
      kr_rt::log::info(kTarget, fmt::format("nothing goes back to {}: the image it sent is still "
                                            "on its way here",
                                            name));
    } else {
      ask_clipboard_read(ClipDirection::Back, release->epoch, sender);
    }
  }
  // The guest route ends on the same message.
  return false;
}

bool Clipboard::on_worker_event(WorkerEvent& event) {
  if (auto* clip = std::get_if<worker::Clipboard>(&event)) {
    on_clipboard_result(std::move(clip->result));
    return true;
  }
  if (auto* files = std::get_if<worker::FilesForClipboard>(&event)) {
    on_files_for_clipboard(files->seat, std::move(files->paths));
    return true;
  }
  return false;
}

bool Clipboard::on_link_event(kr_link::LinkEvent& event) {
  if (auto* clip = std::get_if<kr_link::event::Clipboard>(&event)) {
    on_clipboard_item(clip->peer, clip->stamp, std::move(clip->text));
    return true;
  }
  if (const auto* started = std::get_if<kr_link::event::ImageStarted>(&event)) {
    on_image_started(started->peer, started->id);
    return true;
  }
  if (auto* image = std::get_if<kr_link::event::Image>(&event)) {
    on_clipboard_image(image->peer, std::move(image->image));
    return true;
  }
  return false;
}

void Clipboard::step(std::uint64_t now) {
  refresh_guest(now);
}

bool Clipboard::answer(kr_api::RequestItem& item) {
  const auto* c = std::get_if<kr_api::Request::Clipboard>(&item.request.value);
  if (!c) return false;
  set_follow(c->follow, requests::answer_to(std::move(item.reply)));
  return true;
}

void Clipboard::fill_status(kr_api::Status& out) {
  out.clipboard.follow = settings_.settings().clipboard.follow;
  out.clipboard.problem = clipboard_problem_;
  if (clipboard_problem_) {
    out.clipboard.said =
        kr_api::Said::make("clipboard_unavailable").with("why", *clipboard_problem_);
  }
}

void Clipboard::set_follow(bool follow, const requests::Answer& answer) {
  settings_.save_settings([this, follow, answer] {
    return requests::save_then(
        "the shared clipboard setting",
        [follow](const auto& path) {
          return kr_store::settings::set_clipboard_follow(path, follow);
        },
        [this, follow] {
          settings_.settings_to_change().clipboard.follow = follow;
          kr_api::Response answer =
              requests::done(follow ? "the clipboard follows the keyboard from now on"
                                    : "the clipboard stays on each computer from now on");
          // The answer, not the log, says what keeps the clipboard from following now.
          if (follow && clipboard_problem_) {
            std::get<kr_api::Response::Done>(answer.value).message +=
                ", once this is fixed: " + *clipboard_problem_;
          }
          return answer;
        },
        answer);
  });
}

void Clipboard::route_activated(const SeatId& seat, std::uint32_t epoch) {
  if (clipboard_goes_to(seat)) ask_clipboard_read(ClipDirection::ToTarget, epoch, seat);
}

void Clipboard::keys_let_go(const SeatId& seat, std::uint32_t epoch) {
  route_clip_marker_ =
      ClipMarker{seat, epoch, kr_core::gate::add_ms(who_.now(), kRouteClipMarkerMs)};
}

void Clipboard::woke() {
  route_clip_marker_.reset();
  image_marker_.reset();
}

// --- the clipboard's state -------------------------------------------------------------------

bool Clipboard::clipboard_granted(const SeatId& seat) const {
  const kr_store::SharedRoster& shared = seats_.roster();
  std::shared_lock lock(shared.lock);
  for (const auto& peer : shared.roster.peers) {
    if (peer.id == seat) return peer.grants.clipboard;
  }
  return false;
}

bool Clipboard::seat_has(const SeatId& seat, std::string_view feature) const {
  const SeatEntry* entry = seats_.connected_entry(seat);
  return entry != nullptr && entry->has(feature);
}

bool Clipboard::clipboard_goes_to(const SeatId& seat) const {
  return settings_.settings().clipboard.follow && clipboard_granted(seat) &&
         seat_has(seat, "clipboard.text.v1");
}

void Clipboard::ask_clipboard_read(ClipDirection direction, std::uint64_t generation,
                                   const SeatId& seat) {
  if (!thread_) return;
  // A clipboard thread that is gone drops the request.
  (void)thread_->send(
      clip::ReadFor{direction, generation, seat, seat_has(seat, "clipboard.image.v1")});
}

void Clipboard::refresh_guest(std::uint64_t now) {
  const guest::GuestRoute& route = guest_route_;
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

void Clipboard::on_clipboard_result(ClipboardResult result) {
  std::visit(
      kr_core::Overload{
          [&](clip::Unavailable& u) {
            std::string sentence =
                fmt::format("the clipboard does not follow the keyboard: {}", u.why);
            kr_rt::log::warn(kTarget, sentence);
            if (settings_.settings().clipboard.follow) {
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
                                           who_.seat_name(f.seat), f.outcome.value()));
            } else {
              kr_rt::log::warn(kTarget,
                               fmt::format("files from {} could not be put on the clipboard "
                                           "here: {}",
                                           who_.seat_name(f.seat), f.outcome.error()));
            }
          },
          [&](clip::ImageSet& s) {
            const std::string name = who_.seat_name(s.seat);
            if (!s.outcome) {
              kr_rt::log::warn(
                  kTarget, fmt::format("the clipboard's image from {} could not be set here: {}",
                                       name, s.outcome.error()));
              problems_.note(
                  fmt::format("the image copied on {} could not be put on this clipboard: {}", name,
                              s.outcome.error()),
                  Said::make("clipboard_image_not_set")
                      .with("seat", name)
                      .with("why", s.outcome.error()),
                  who_.now(), s.seat);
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
                                                    who_.seat_name(t.seat), t.outcome.value()));
            } else {
              kr_rt::log::warn(kTarget,
                               fmt::format("the clipboard from {} could not be set here: {}",
                                           who_.seat_name(t.seat), t.outcome.error()));
            }
          },
      },
      result);
}

void Clipboard::on_clipboard_read(clip::Read r) {
  if (r.direction == ClipDirection::ToTarget) {
    // Only the route it was read for may take it.
    const std::optional<SeatId> aimed = kr_core::gate::aimed_seat(gate_view_.gate().phase);
    if (!aimed || *aimed != r.seat ||
        r.generation != static_cast<std::uint64_t>(gate_view_.gate().epoch)) {
      return;
    }
  }
  const std::string name = who_.seat_name(r.seat);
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

bool Clipboard::came_from(const ClipExchange& exchange, bool say_skip, std::string_view name,
                          std::string_view what) {
  if (last_clip_exchange_ != exchange) return false;
  if (say_skip) {
    kr_rt::log::info(kTarget, fmt::format("nothing went back to {}: the clipboard here still "
                                          "holds the {} that came from it",
                                          name, what));
  }
  return true;
}

void Clipboard::send_clipboard_text(const SeatId& seat, std::uint64_t generation, bool say_skip,
                                    const std::string& text) {
  if (text.size() > kClipTextLimit) {
    kr_rt::log::info(kTarget, fmt::format("the clipboard holds {} KiB of text, more than the 1024 "
                                          "KiB that may go to another computer, so it stays here",
                                          kib(text.size())));
    return;
  }
  const std::string name = who_.seat_name(seat);
  const ClipExchange exchange{seat, generation, kr_core::text_digest(text)};
  if (came_from(exchange, say_skip, name, "text")) return;
  auto sent = link_.send_clipboard(seat, kr_link::ClipboardItem{generation, text});
  if (!sent) {
    kr_rt::log::warn(
        kTarget, fmt::format("the clipboard could not go to {}: {}", name, sent.error().message()));
    return;
  }
  last_clip_exchange_ = exchange;
  kr_rt::log::info(kTarget, fmt::format("the clipboard went to {} ({} bytes)", name, text.size()));
}

void Clipboard::offer_clipboard_files(const SeatId& seat, std::uint64_t generation,
                                      std::vector<std::string> paths) {
  if (!files_) return;
  const std::string name = who_.seat_name(seat);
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
  files_->offer_clipboard(seat, std::move(paths));
}

void Clipboard::send_clipboard_image(const SeatId& seat, std::uint64_t generation, bool say_skip,
                                     ClipContent content) {
  const std::string name = who_.seat_name(seat);
  std::optional<std::string> text = std::move(content.text);
  if (content.kind == ClipContent::Kind::ImageProblem) {
    const ImageProblem& problem = *content.problem;
    kr_rt::log::info(kTarget, fmt::format("the clipboard's image stays here and did not go to {}: "
                                          "{}",
                                          name, problem.text));
    const std::uint64_t now = who_.now();
    switch (problem.kind) {
      case ImageProblem::Kind::TooBig:
        problems_.note(
            fmt::format("the copied image is too large to go to {}: {}", name, problem.text),
            Said::make("clipboard_image_too_big").with("seat", name), now, seat);
        break;
      case ImageProblem::Kind::NoMemory:
        problems_.note(fmt::format("the copied image could not go to {}: {}", name, problem.text),
                       Said::make("clipboard_image_no_memory").with("seat", name), now, seat);
        break;
      default:
        problems_.note(
            fmt::format("the copied image did not go to {}: {}", name, problem.text),
            Said::make("clipboard_image_not_sent").with("seat", name).with("why", problem.text),
            now, seat);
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
  auto sent =
      link_.send_image(seat, kr_link::ClipboardImage{generation, text, std::move(content.png)});
  if (sent) {
    last_clip_exchange_ = exchange;
    kr_rt::log::info(kTarget, fmt::format("the clipboard's image went to {} ({} KiB of PNG, {} "
                                          "bytes of text)",
                                          name, kib(png_bytes), text_bytes));
    return;
  }
  const std::string why = sent.error().message();
  kr_rt::log::warn(kTarget, fmt::format("the clipboard's image could not go to {}: {}", name, why));
  problems_.note(fmt::format("the copied image did not go to {}: {}", name, why),
                 Said::make("clipboard_image_not_sent").with("seat", name).with("why", why),
                 who_.now(), seat);
  if (text) send_clipboard_text(seat, generation, say_skip, *text);
}

void Clipboard::on_files_for_clipboard(const SeatId& seat, std::vector<std::string> paths) {
  if (settings_.settings().clipboard.follow && clipboard_granted(seat)) {
    if (thread_) (void)thread_->send(clip::WriteFiles{seat, std::move(paths)});
    return;
  }
  kr_rt::log::info(kTarget, fmt::format("files from {}'s clipboard are in Downloads; the shared "
                                        "clipboard is off, so they were not put on this one",
                                        who_.seat_name(seat)));
}

// --- clips from other computers --------------------------------------------------------------

bool Clipboard::clipboard_taken_from(const SeatId& sender, std::string_view refusal) {
  if (settings_.settings().clipboard.follow && clipboard_granted(sender)) return true;
  const std::string name = who_.seat_name(sender);
  kr_rt::log::info(kTarget, fmt::format(fmt::runtime(refusal), name, name));
  return false;
}

bool Clipboard::take_route_clip(const SeatId& sender, std::uint64_t generation) {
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

void Clipboard::on_clipboard_item(const SeatId& sender, std::uint64_t generation,
                                  std::string text) {
  if (!clipboard_taken_from(sender,
                            "{} sent its clipboard, which this computer does not take "
                            "from it (the shared clipboard is off here, or for {})")) {
    return;
  }
  const std::string name = who_.seat_name(sender);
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
  refresh_guest(who_.now());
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
  if (thread_) (void)thread_->send(clip::WriteText{sender, std::move(text)});
}

void Clipboard::on_image_started(const SeatId& sender, std::uint64_t generation) {
  if (!clipboard_taken_from(sender,
                            "{} began to send its clipboard's image, which this computer "
                            "does not take from it (the shared clipboard is off here, or "
                            "for {})")) {
    return;
  }
  const std::uint64_t now = who_.now();
  refresh_guest(now);
  if (!take_route_clip(sender, generation)) {
    kr_rt::log::info(kTarget, fmt::format("{} began to send an image this computer does not await "
                                          "from it now (not the one clip of a route between "
                                          "them, or not in time); it will be ignored",
                                          who_.seat_name(sender)));
    return;
  }
  image_marker_ = ImageMarker{sender, generation, kr_core::gate::add_ms(now, kImageMarkerMs)};
}

void Clipboard::on_clipboard_image(const SeatId& sender, kr_link::ClipboardImage image) {
  if (!clipboard_taken_from(sender,
                            "{} sent its clipboard's image, which this computer does not "
                            "take from it (the shared clipboard is off here, or for {})")) {
    return;
  }
  refresh_guest(who_.now());
  if (!image_marker_ || image_marker_->seat != sender || image_marker_->generation != image.id) {
    kr_rt::log::info(kTarget, fmt::format("{} sent an image this computer does not await from it "
                                          "now (not the one clip of a route between them, or "
                                          "more than two minutes after it began); it was ignored",
                                          who_.seat_name(sender)));
    return;
  }
  image_marker_.reset();
  const ClipExchange exchange{sender, image.id, kr_core::image_digest(image.text, image.png)};
  if (last_clip_exchange_ == exchange) return;
  last_clip_exchange_ = exchange;
  const std::uint64_t number = ++images_handed_;
  bool replaced = false;
  {
    std::lock_guard lock(slot_->mutex);
    replaced = slot_->image.has_value();
    slot_->image =
        PendingImage{number, std::move(image.png), std::move(image.text), sender, image.id};
  }
  if (replaced) {
    kr_rt::log::info(kClipboardTarget,
                     "an image that came for the clipboard was replaced by a "
                     "later one before it was written");
  }
  if (thread_) (void)thread_->send(clip::WriteImage{number});
}

}  // namespace korvaned::engine::clipboard
