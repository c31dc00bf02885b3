#include "kr_api/request_records.hpp"

#include "kr_core/id.hpp"

namespace kr_api {

std::optional<std::string> seat_name_fault(const std::string& text) {
  auto parsed = kr_core::id::SeatName::parse(std::string_view(text));
  if (parsed) return std::nullopt;
  return parsed.error().message();
}

}  // namespace kr_api
