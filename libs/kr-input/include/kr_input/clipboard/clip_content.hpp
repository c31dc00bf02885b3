#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kr_input/clipboard/image.hpp"

namespace kr_input::clipboard {

// Most file names taken from one copy.
inline constexpr std::size_t kMaxClipFiles = 10000;

// What a read of this computer's clipboard found.
struct ClipContent {
  enum class Kind : std::uint8_t { Image, ImageProblem, Text, Files, Private, Empty, Failed };
  Kind kind = Kind::Empty;
  Bytes png;                            // Image
  std::optional<ImageProblem> problem;  // ImageProblem
  std::optional<std::string> text;      // Text; beside an Image or ImageProblem when there was one
  std::vector<std::string> files;       // Files
  std::string failure;                  // Failed: the sentence
  bool operator==(const ClipContent&) const = default;

  static ClipContent of(Kind kind) {
    ClipContent c;
    c.kind = kind;
    return c;
  }
  static ClipContent image(Bytes png, std::optional<std::string> text) {
    ClipContent c = of(Kind::Image);
    c.png = std::move(png);
    c.text = std::move(text);
    return c;
  }
  static ClipContent image_problem(ImageProblem problem, std::optional<std::string> text) {
    ClipContent c = of(Kind::ImageProblem);
    c.problem = std::move(problem);
    c.text = std::move(text);
    return c;
  }
  static ClipContent of_text(std::string text) {
    ClipContent c = of(Kind::Text);
    c.text = std::move(text);
    return c;
  }
  static ClipContent of_files(std::vector<std::string> files) {
    ClipContent c = of(Kind::Files);
    c.files = std::move(files);
    return c;
  }
  static ClipContent failed(std::string sentence) {
    ClipContent c = of(Kind::Failed);
    c.failure = std::move(sentence);
    return c;
  }
};

}  // namespace kr_input::clipboard
