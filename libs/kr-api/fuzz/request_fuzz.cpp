// The request reader fed arbitrary lines. Whatever it makes of a line, the answer it would
// give must be one line of valid JSON.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kr_api/envelope.hpp"
#include "kr_api/read_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto read = kr_api::read_request(line);
  if (read.ok()) {
    (void)read->op();
    return 0;
  }
  const std::string answer = kr_api::answer_line(read.error());
  if (answer.empty() || answer.back() != '\n') std::abort();
  if (answer.find('\n') != answer.size() - 1) std::abort();
  if (!nlohmann::json::accept(std::string_view(answer).substr(0, answer.size() - 1))) std::abort();
  return 0;
}
