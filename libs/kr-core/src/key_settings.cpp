#include "kr_core/key_settings.hpp"

namespace kr_core::chord {

OtherOsMode other_os_from_text(std::string_view text) {
  if (text == "as_is") return OtherOsMode::as_is;
  if (text == "by_position") return OtherOsMode::by_position;
  return OtherOsMode::ctrl_cmd;
}

std::string_view other_os_name(OtherOsMode mode) {
  switch (mode) {
    case OtherOsMode::by_position:
      return "by_position";
    case OtherOsMode::as_is:
      return "as_is";
    case OtherOsMode::ctrl_cmd:
      break;
  }
  return "ctrl_cmd";
}

}  // namespace kr_core::chord
