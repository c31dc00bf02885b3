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

}  // namespace kr_link
