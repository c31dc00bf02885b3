#include "kr_api/read_request.hpp"

#include "kr_api/client_error.hpp"
#include "kr_api/json_line.hpp"
#include "kr_api/json_read.hpp"
#include "kr_core/version.hpp"

namespace kr_api {
namespace {

constexpr std::size_t kMaxBuildChars = 64;

Response could_not_read(const std::string& why) {
  return Response::failed("korvaned could not read that request (" + why + "): update korvane");
}

Response does_not_know(const std::string& why) {
  return Response::failed("korvaned " + std::string(kr_core::kVersion) +
                          " does not know that request (" + why +
                          "): update korvane on this computer");
}

// The envelope read loosely: api and body required, build optional, other members ignored.
struct Loose {
  std::uint32_t api = 0;
  std::string build;
  const json::Value* body = nullptr;
};

kr_core::Result<Loose, std::string> read_loose(const json::Value& v) {
  if (!v.is_object()) return kr_core::Err{json::invalid_type(v, "struct Loose")};
  Loose loose;
  auto api = v.find("api");
  if (api != v.end()) {
    if (auto f = json::read(*api, loose.api)) return kr_core::Err{*f};
  }
  auto build = v.find("build");
  if (build != v.end()) {
    if (auto f = json::read(*build, loose.build)) return kr_core::Err{*f};
  }
  if (api == v.end()) return kr_core::Err{json::missing_field("api")};
  auto body = v.find("body");
  if (body == v.end()) return kr_core::Err{json::missing_field("body")};
  loose.body = &*body;
  return loose;
}

// Decodes one code point of valid UTF-8 at `i`, moving `i` past it.
char32_t next_code_point(const std::string& s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  i += n;
  return cp;
}

}  // namespace

std::string clean_build(const std::string& build) {
  if (build.empty()) return "unknown";
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < build.size() && kept < kMaxBuildChars;) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(build, i);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) continue;
    out.append(build, start, i - start);
    ++kept;
  }
  return out;
}

kr_core::Result<Request, Response> read_request(std::string_view line) {
  auto parsed = json::parse_line(line);
  if (!parsed) return kr_core::Err{could_not_read(parsed.error())};
  auto loose = read_loose(*parsed);
  if (!loose) return kr_core::Err{could_not_read(loose.error())};
  if (loose->api != kr_core::kApiVersion) {
    const ClientError version{
        ClientError::Version{std::string(kr_core::kVersion), clean_build(loose->build)}};
    return kr_core::Err{Response::failed(version.message())};
  }
  Request request;
  if (auto f = json::read(*loose->body, request)) return kr_core::Err{does_not_know(*f)};
  return request;
}

}  // namespace kr_api
