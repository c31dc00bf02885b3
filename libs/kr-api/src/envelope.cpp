#include "kr_api/envelope.hpp"

#include "kr_api/json_write.hpp"
#include "kr_core/version.hpp"

namespace kr_api {

std::string answer_line(const Response& response) {
  std::string line = "{\"api\":";
  json::write_unsigned(line, kr_core::kApiVersion);
  line += ",\"build\":";
  json::write_string(line, kr_core::kVersion);
  line += ",\"body\":";
  json::write(line, response);
  line += "}\n";
  return line;
}

}  // namespace kr_api
