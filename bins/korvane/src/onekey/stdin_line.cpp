#include "onekey/stdin_line.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string_view>

#include "kr_api/utf8.hpp"

namespace korvane::onekey {

std::variant<std::string, Error> read_stdin_line() {
  // One reader at a time: the code and the check answer come from the same input.
  static std::mutex reading;
  std::lock_guard lock(reading);
  std::string line;
  std::streambuf* in = std::cin.rdbuf();
  while (line.size() < kMaxLineBytes) {
    const auto c = in->sbumpc();
    if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof())) {
      if (!std::ferror(stdin)) break;
      if (errno == EINTR) {
        // Interrupted by the system: read again.
        std::clearerr(stdin);
        continue;
      }
      return Error{"cannot read standard input", {std::string(std::strerror(errno))}};
    }
    line += std::char_traits<char>::to_char_type(c);
    if (line.back() == '\n') break;
  }
  if (!kr_api::is_utf8(line)) return Error{"stream did not contain valid UTF-8", {}};
  return line;
}

}  // namespace korvane::onekey
