#include "engine/guest/guest_notice.hpp"

#include <fmt/format.h>

namespace korvaned::engine::guest {

namespace {

using kr_api::Said;
using kr_rt::log::Level;

struct EndWords {
  std::string_view words;
  Level level;
  std::string_view code;  // empty: no notice
};

EndWords end_words(EndReason reason) {
  switch (reason) {
    case EndReason::HostEnded:
      return {"as it asked", Level::info, ""};
    case EndReason::HostAborted:
      return {"because it gave the move up", Level::info, ""};
    case EndReason::HostSilent:
      return {"because it stopped answering", Level::warn, "input_guest_link_lost"};
    case EndReason::Panic:
      return {"by the panic chord here", Level::info, ""};
    case EndReason::Deadline:
      return {"because it never finished the move", Level::warn, "input_guest_timeout"};
    case EndReason::CannotType:
      return {"because this computer cannot type into itself now", Level::warn,
              "input_guest_cannot_type"};
    case EndReason::GoingAway:
      return {"because this computer is going to sleep or stopping", Level::info, ""};
    case EndReason::Slept:
      return {"because this computer slept", Level::warn, "input_guest_slept"};
    case EndReason::NobodyTypes:
      return {"because nobody can type into this computer now", Level::info, ""};
  }
  return {"", Level::info, ""};
}

}  // namespace

NoticeLine describe(const command::Notice& n, std::string_view name) {
  switch (n.kind) {
    case NoticeKind::Arrived:
      return {Level::info, fmt::format("{}'s keyboard and mouse are on this computer now", name),
              std::nullopt};
    case NoticeKind::Left: {
      EndWords w = end_words(n.reason);
      std::optional<Said> said;
      if (!w.code.empty()) said = Said::make(w.code);
      return {w.level,
              fmt::format("{}'s keyboard and mouse left this computer {}; every key it held here "
                          "is up",
                          name, w.words),
              std::move(said)};
    }
    case NoticeKind::Silent:
      return {Level::warn,
              fmt::format("{} stopped answering: every key it held here was released, and its "
                          "keyboard comes back if it answers within 5 seconds",
                          name),
              Said::make("input_guest_silent")};
    case NoticeKind::PanicBlock:
      return {Level::info,
              fmt::format("the panic chord here ended {}'s keyboard and mouse on this computer, "
                          "and keeps it out for 1 minute, however it asks",
                          name),
              std::nullopt};
    case NoticeKind::Blocked:
      return {Level::warn,
              fmt::format("typing into this computer is blocked for now, so every key from the "
                          "other computer was released and the route waits: {}",
                          n.text),
              Said::make("input_inject_blocked").with("why", n.text)};
    case NoticeKind::Unblocked:
      return {Level::info, "typing into this computer works again: the route goes on",
              std::nullopt};
    case NoticeKind::NobodyTypes:
      return {Level::info,
              fmt::format("nobody can type into this computer now, so every key from the other "
                          "computer was released and its keyboard and mouse were sent home: {}",
                          n.text),
              std::nullopt};
    case NoticeKind::TypingLost:
      return {Level::warn,
              fmt::format("typing into this computer stopped working, so every key from the "
                          "other computer was released and its keyboard and mouse were sent "
                          "home: {}",
                          n.text),
              Said::make("input_inject_lost").with("why", n.text)};
    case NoticeKind::PictureBack:
      return {Level::info,
              fmt::format("the other computer stopped answering with the picture here, so it was "
                          "sent back to it (input {})",
                          n.input),
              std::nullopt};
  }
  return {};
}

}  // namespace korvaned::engine::guest
