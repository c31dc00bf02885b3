#include "kr_input/clipboard/x11_write.hpp"

#include <fmt/format.h>

namespace kr_input::clipboard {
namespace {

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// A local path as a file URI: every byte outside the unreserved set and "/" is escaped.
std::string file_uri(const std::string& path) {
  std::string uri = "file://";
  for (unsigned char ch : path) {
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                       (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_' ||
                       ch == '~' || ch == '/';
    if (plain)
      uri += static_cast<char>(ch);
    else
      uri += fmt::format("%{:02X}", ch);
  }
  return uri;
}

void put32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

TargetMap text_targets(const std::string& text) {
  return {{"UTF8_STRING", bytes_of(text)}, {"text/plain;charset=utf-8", bytes_of(text)}};
}

TargetMap file_targets(const std::vector<std::string>& paths) {
  std::string gnome = "copy";
  std::string uris;
  for (const auto& p : paths) {
    const std::string uri = file_uri(p);
    gnome += "\n" + uri;
    uris += uri + "\r\n";
  }
  return {{"x-special/gnome-copied-files", bytes_of(gnome)}, {"text/uri-list", bytes_of(uris)}};
}

TargetMap image_targets(const ClipImage& image, const std::optional<std::string>& text) {
  TargetMap out = text ? text_targets(*text) : TargetMap{};
  const std::size_t dib = kDibHeaderBytes + std::size_t{image.width} * image.height * 4;
  Bytes bmp(kBmpFileHeader + dib, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(bmp, 2, static_cast<std::uint32_t>(bmp.size()));
  put32(bmp, 10, static_cast<std::uint32_t>(kBmpFileHeader + kDibHeaderBytes));
  image_to_dib(image, std::span<std::uint8_t>(bmp).subspan(kBmpFileHeader));
  out.emplace("image/bmp", std::move(bmp));
  if (!image.png.empty()) out.emplace("image/png", image.png);
  return out;
}

TargetMap image_targets(ClipImage&& image, const std::optional<std::string>& text) {
  TargetMap out = text ? text_targets(*text) : TargetMap{};
  Bytes png = std::move(image.png);
  out.emplace("image/bmp", image_to_bmp_in_place(image));
  if (!png.empty()) out.emplace("image/png", std::move(png));
  return out;
}

kr_core::Result<kr_core::Unit, std::string> write_x11_clipboard(kr_sys::x11::ClipboardOwner& owner,
                                                                const std::string& what,
                                                                TargetMap targets) {
  auto owned = owner.own(std::move(targets));
  if (!owned)
    return kr_core::Err{
        fmt::format("X11 did not take {} onto the clipboard: {}", what, owned.error())};
  return kr_core::kOk;
}

}  // namespace kr_input::clipboard
