#include "kr_api/envelope.hpp"

#include "kr_core/version.hpp"

namespace kr_api {

std::string answer_line(const Response& response) {
  return envelope_line(response);
}

std::string request_line(const Request& request) {
  return envelope_line(request);
}

}  // namespace kr_api
