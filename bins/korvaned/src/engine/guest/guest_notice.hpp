#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/guest/guest_event.hpp"
#include "kr_api/said.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine::guest {

// A guest notice in words: its log level, its sentence and its notice for the problem list.
struct NoticeLine {
  kr_rt::log::Level level = kr_rt::log::Level::info;
  std::string sentence;
  std::optional<kr_api::Said> said;
};

// `name` is the seat's name, else its fingerprint.
NoticeLine describe(const command::Notice& notice, std::string_view name);

}  // namespace korvaned::engine::guest
