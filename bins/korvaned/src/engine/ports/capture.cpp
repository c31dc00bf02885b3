#include "engine/ports/capture.hpp"

namespace korvaned::engine {

std::string_view health_name(CaptureHealth health) {
  switch (health) {
    case CaptureHealth::Off:
      return "Off";
    case CaptureHealth::Ok:
      return "Ok";
    case CaptureHealth::Blind:
      return "Blind";
    case CaptureHealth::Unknown:
      break;
  }
  return "Unknown";
}

}  // namespace korvaned::engine
