// korvane's answer reader fed arbitrary lines. It must never fail other than with a value, and
// an answer it reads must read back the same once written again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kr_api/client/read_answer.hpp"
#include "kr_api/envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto read = kr_api::client::read_answer(line);
  if (!read.ok()) {
    if (read.error().message().empty()) std::abort();
    return 0;
  }
  auto again = kr_api::client::read_answer(kr_api::answer_line(*read));
  if (!again.ok() || !(*again == *read)) std::abort();
  return 0;
}
