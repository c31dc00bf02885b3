#include "kr_input/capture_error.hpp"

namespace kr_input {

std::string CaptureError::message() const {
  switch (kind_) {
    case Kind::KeyHeld:
      return "a key or mouse button stayed held as capture started; let go of every key, then "
             "press the chord again";
    case Kind::NotBuilt:
      return fmt::format("{} is not built yet in this version of korvane (work package {})", text_,
                         package_);
    case Kind::Permission:
    case Kind::Failed:
    case Kind::Blocked:
      break;
  }
  return text_;
}

}  // namespace kr_input
