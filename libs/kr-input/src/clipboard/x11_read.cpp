#include "kr_input/clipboard/x11_read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "kr_core/hex_text.hpp"
#include "kr_core/proto/utf8.hpp"
#include "kr_rt/log.hpp"

namespace kr_input::clipboard {
namespace {

using kr_sys::x11::SelectionFailure;

constexpr std::string_view kTarget = "korvaned::clipboard::x11";
constexpr const char* kPrivateHint = "x-kde-passwordManagerHint";
constexpr const char* kGnomeFiles = "x-special/gnome-copied-files";
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kUtf8 = "UTF8_STRING";
constexpr const char* kPng = "image/png";
constexpr const char* kBmp = "image/bmp";

// Something the owner did that ends the read at once.
struct Stop {
  ClipContent content;
};

class Reader {
 public:
  Reader(kr_sys::x11::ClipboardSelection& s) : s_(s) {}

  ClipContent read(bool include_images) {
    auto listed = s_.targets();
    if (!listed) {
      if (auto stop = stopped(listed.error())) return *stop;
      return {};
    }
    targets_ = std::move(*listed);

    if (offers(kPrivateHint)) {
      auto hint = get(kPrivateHint);
      if (!hint.ok()) return hint.error().content;
      if (*hint && std::string_view(reinterpret_cast<const char*>((*hint)->data()),
                                    (*hint)->size()) == "secret")
        return ClipContent::of(ClipContent::Kind::Private);
    }

    for (const char* list : {kGnomeFiles, kUriList}) {
      if (!offers(list)) continue;
      auto bytes = get(list);
      if (!bytes.ok()) return bytes.error().content;
      if (!*bytes) continue;
      auto files = file_list(**bytes, list == std::string_view(kGnomeFiles));
      if (!files.empty()) return ClipContent::of_files(std::move(files));
    }

    std::optional<std::string> text;
    if (offers(kUtf8)) {
      auto bytes = get(kUtf8);
      if (!bytes.ok()) return bytes.error().content;
      if (*bytes) {
        std::string t(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size());
        t = t.substr(0, t.find('\0'));
        if (kr_core::proto::is_utf8(t)) text = std::move(t);
      }
    }
    const ClipContent plain = text ? ClipContent::of_text(*text) : ClipContent{};
    if (!include_images) return plain;

    if (offers(kPng)) {
      auto bytes = get(kPng);
      if (!bytes.ok()) return bytes.error().content;
      if (*bytes) {
        auto png = check_png(**bytes);
        if (!png) return ClipContent::image_problem(png.error(), text);
        return ClipContent::image(std::move(*png), text);
      }
    }
    if (offers(kBmp)) {
      auto bytes = get(kBmp);
      if (!bytes.ok()) return bytes.error().content;
      if (*bytes) return from_bitmap(**bytes, text);
    }
    return plain;
  }

 private:
  bool offers(const char* target) const {
    return std::find(targets_.begin(), targets_.end(), target) != targets_.end();
  }

  // A failure that ends the read, or none when the target is only to be passed over.
  std::optional<ClipContent> stopped(const SelectionFailure& f) {
    switch (f.kind) {
      case SelectionFailure::Kind::Silent:
        return ClipContent::failed(
            fmt::format("{} did not answer for the clipboard within {} ms, so it was left as it is",
                        s_.owner_name(), kr_sys::x11::kSelectionStepMs));
      case SelectionFailure::Kind::Broken:
        return ClipContent::failed(
            "korvaned lost its connection to the X server while it read the clipboard, so it "
            "was left as it is");
      default:
        return std::nullopt;
    }
  }

  // The target's bytes; none when it is to be passed over; a Stop when the read ends.
  kr_core::Result<std::optional<Bytes>, Stop> get(const char* target) {
    auto bytes = s_.fetch(target);
    if (bytes) return std::optional<Bytes>(std::move(*bytes));
    if (auto stop = stopped(bytes.error())) return kr_core::Err{Stop{std::move(*stop)}};
    if (bytes.error().kind == SelectionFailure::Kind::TooBig)
      kr_rt::log::warn(kTarget,
                       fmt::format("the clipboard's format {} is {} MiB, more than this computer "
                                   "can copy now",
                                   target, (bytes.error().size + (1u << 20) - 1) >> 20));
    return std::optional<Bytes>{};
  }

  static ClipContent from_bitmap(const Bytes& bmp, const std::optional<std::string>& text) {
    ByteView dib(bmp);
    if (dib.size() >= kBmpFileHeader && dib[0] == 'B' && dib[1] == 'M')
      dib = dib.subspan(kBmpFileHeader);
    auto layout = read_bitmap_header(dib);
    if (!layout) return ClipContent::image_problem(layout.error(), text);
    auto png = encode_png(bitmap_to_image(dib, *layout));
    if (!png) return ClipContent::image_problem(png.error(), text);
    return ClipContent::image(std::move(*png), text);
  }

  // Local paths of the file URIs, one a line; any other line throws the whole list away.
  static std::vector<std::string> file_list(const Bytes& bytes, bool with_action) {
    std::vector<std::string> files;
    std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    bool first = true;
    while (!rest.empty() && files.size() < kMaxClipFiles) {
      const std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const bool action = with_action && first;
      first = false;
      if (action) {
        if (line != "copy" && line != "cut") return {};
        continue;
      }
      if (line.empty() || line.front() == '#') continue;
      auto path = file_path(line);
      if (!path) return {};
      files.push_back(std::move(*path));
    }
    return files;
  }

  static std::optional<std::string> file_path(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (uri.substr(0, kScheme.size()) != kScheme) return std::nullopt;
    uri.remove_prefix(kScheme.size());
    const std::size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = uri.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    std::string path;
    for (std::size_t i = slash; i < uri.size(); ++i) {
      if (uri[i] != '%') {
        path += uri[i];
        continue;
      }
      if (i + 2 >= uri.size()) return std::nullopt;
      const auto hi = kr_core::hex_text::digit_value(uri[i + 1]);
      const auto lo = kr_core::hex_text::digit_value(uri[i + 2]);
      if (!hi || !lo || (*hi == 0 && *lo == 0)) return std::nullopt;
      path += static_cast<char>(*hi << 4 | *lo);
      i += 2;
    }
    if (!kr_core::proto::is_utf8(path)) return std::nullopt;
    return path;
  }

  kr_sys::x11::ClipboardSelection& s_;
  std::vector<std::string> targets_;
};

}  // namespace

ClipContent read_x11_clipboard(kr_sys::x11::ClipboardSelection& selection, bool include_images) {
  // The owner changing while the targets are read gives a mix of two copies: read again, and
  // when it changes again, leave the content alone as private.
  for (int pass = 0; pass < 2; ++pass) {
    const std::uint64_t before = selection.owner_changes();
    ClipContent content = Reader(selection).read(include_images);
    if (content.kind == ClipContent::Kind::Failed || content.kind == ClipContent::Kind::Private)
      return content;
    if (selection.owner_changes() == before) return content;
  }
  return ClipContent::of(ClipContent::Kind::Private);
}

}  // namespace kr_input::clipboard
