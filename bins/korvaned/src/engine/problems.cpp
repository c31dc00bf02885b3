#include "engine/problems.hpp"

#include <algorithm>

namespace korvaned::engine {

template <class Pred>
void ProblemList::drop_if(Pred pred) {
  std::deque<std::string> kept;
  for (std::string& text : texts_) {
    if (pred(text)) {
      notes_.erase(text);
      stamps_.erase(text);
    } else {
      kept.push_back(std::move(text));
    }
  }
  texts_ = std::move(kept);
}

// Past the limit the oldest passing problem goes first, so that a burst of move outcomes never
// pushes out a standing problem that nothing would raise again; without a passing one, the
// oldest problem goes.
void ProblemList::trim() {
  while (texts_.size() > kMax) {
    auto oldest_passing = std::find_if(texts_.rbegin(), texts_.rend(),
                                       [&](const std::string& t) { return passing(t); });
    auto victim = oldest_passing != texts_.rend() ? std::prev(oldest_passing.base())
                                                  : std::prev(texts_.end());
    notes_.erase(*victim);
    stamps_.erase(*victim);
    texts_.erase(victim);
  }
}

void ProblemList::raise(std::string text, std::optional<kr_api::Said> said) {
  put(std::move(text), std::move(said), std::nullopt);
}

void ProblemList::put(std::string text, std::optional<kr_api::Said> said,
                      std::optional<Stamp> stamp) {
  if (said) {
    drop_if([&](const std::string& t) {
      if (t == text) return false;
      const kr_api::Said* other = this->said(t);
      return other && *other == *said;
    });
    notes_.insert_or_assign(text, std::move(*said));
  } else {
    notes_.erase(text);
  }
  if (stamp) {
    stamps_.insert_or_assign(text, std::move(*stamp));
  } else {
    stamps_.erase(text);
  }
  auto it = std::find(texts_.begin(), texts_.end(), text);
  if (it != texts_.end()) texts_.erase(it);
  texts_.push_front(std::move(text));
  trim();
}

void ProblemList::note(std::string text, std::optional<kr_api::Said> said, std::uint64_t now,
                       std::optional<kr_core::id::SeatId> seat) {
  put(std::move(text), std::move(said), Stamp{now, seat});
}

void ProblemList::clear_code(std::string_view code) {
  drop_if([&](const std::string& t) {
    const kr_api::Said* s = said(t);
    return s && s->code == code;
  });
}

void ProblemList::clear_code_prefix(std::string_view start) {
  drop_if([&](const std::string& t) {
    const kr_api::Said* s = said(t);
    return s && s->code.starts_with(start);
  });
}

void ProblemList::clear_passing_prefix(std::string_view start) {
  drop_if([&](const std::string& t) {
    const kr_api::Said* s = said(t);
    return s && s->code.starts_with(start) && passing(t);
  });
}

void ProblemList::withdraw(std::string_view text) {
  drop_if([&](const std::string& t) { return t == text; });
}

void ProblemList::withdraw_seat(const kr_core::id::SeatId& seat, std::string_view keep_code) {
  drop_if([&](const std::string& t) {
    auto it = stamps_.find(t);
    if (it == stamps_.end() || it->second.seat != seat) return false;
    const kr_api::Said* s = said(t);
    return keep_code.empty() || !s || s->code != keep_code;
  });
}

void ProblemList::withdraw_matching(std::string_view code_start, std::string_view code_end,
                                    std::string_view word, std::string_view value) {
  drop_if([&](const std::string& t) {
    const kr_api::Said* s = said(t);
    if (!s || !s->code.starts_with(code_start) || !s->code.ends_with(code_end)) return false;
    auto w = s->args.find(word);
    return w != s->args.end() && w->second == value;
  });
}

void ProblemList::expire(std::uint64_t now) {
  drop_if([&](const std::string& t) {
    auto it = stamps_.find(t);
    return it != stamps_.end() && now - std::min(now, it->second.at) >= kPassingMs;
  });
}

const kr_api::Said* ProblemList::said(std::string_view text) const {
  auto it = notes_.find(text);
  return it == notes_.end() ? nullptr : &it->second;
}

}  // namespace korvaned::engine
