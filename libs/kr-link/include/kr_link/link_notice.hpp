#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kr_link {

// A notice of the link for the user: the full sentence (for the log and for people), a stable
// snake_case code, and its named words in order. The engine turns it into what it says.
struct LinkNotice {
  std::string text;
  std::string code;
  std::vector<std::pair<std::string, std::string>> words;

  bool operator==(const LinkNotice&) const = default;
};

// The code of the notice that a paired computer does not know this computer's key (it forgot
// this one, or lost its list); its word "seat" names that computer.
inline constexpr const char* kNotKnownThereCode = "link_not_known_there";

}  // namespace kr_link
