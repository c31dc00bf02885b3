#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kr_api/said.hpp"
#include "kr_core/id.hpp"

namespace korvaned::engine {

// The engine's current problems, newest first, each with an optional notice. A standing
// problem stays until it is withdrawn; a passing one carries the time it was noted (and the
// computer it concerns) and is dropped by the periodic step a minute later.
class ProblemList {
 public:
  static constexpr std::size_t kMax = 8;
  static constexpr std::uint64_t kPassingMs = 60000;

  // Puts `text` first as a standing problem. A notice first drops every other problem with an
  // equal notice, so a new sentence of the same problem replaces the old one.
  void raise(std::string text, std::optional<kr_api::Said> said);
  // As raise, then stamps the text as passing, noted at `now` for `seat`.
  void note(std::string text, std::optional<kr_api::Said> said, std::uint64_t now,
            std::optional<kr_core::id::SeatId> seat = std::nullopt);
  void clear_code(std::string_view code);
  // Drops every problem whose notice code begins with `start`.
  void clear_code_prefix(std::string_view start);
  // Drops the passing problems whose notice code begins with `start`; standing ones stay.
  void clear_passing_prefix(std::string_view start);
  void withdraw(std::string_view text);
  // Drops the passing problems noted for `seat`, but those whose notice has `keep_code`.
  void withdraw_seat(const kr_core::id::SeatId& seat, std::string_view keep_code = {});
  // Drops every problem whose notice has a code with this start and end and whose word `word`
  // equals `value`.
  void withdraw_matching(std::string_view code_start, std::string_view code_end,
                         std::string_view word, std::string_view value);
  // Drops the passing problems noted at least kPassingMs before `now`.
  void expire(std::uint64_t now);

  const std::deque<std::string>& texts() const { return texts_; }
  const kr_api::Said* said(std::string_view text) const;
  bool passing(std::string_view text) const { return stamps_.find(text) != stamps_.end(); }

 private:
  struct Stamp {
    std::uint64_t at = 0;
    std::optional<kr_core::id::SeatId> seat;
  };

  void put(std::string text, std::optional<kr_api::Said> said, std::optional<Stamp> stamp);
  template <class Pred>
  void drop_if(Pred pred);
  void trim();

  std::deque<std::string> texts_;
  std::map<std::string, kr_api::Said, std::less<>> notes_;
  std::map<std::string, Stamp, std::less<>> stamps_;
};

}  // namespace korvaned::engine
