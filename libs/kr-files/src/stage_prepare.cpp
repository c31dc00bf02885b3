// Preparing an offer's staging folder: made fresh for an offer seen for the first time, kept
// for the same offer coming again, with what each file already holds.

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <limits>

#include "kr_files/stage.hpp"
#include "kr_sys/files.hpp"
#include "receive_folder.hpp"
#include "stage_failure.hpp"

namespace kr_files::stage {
namespace {

namespace files = kr_sys::files;
using Kind = files::EntryInfo::Kind;

// Opens the digest: a staging folder written under another label is simply started afresh.
constexpr std::string_view kDigestLabel = "korvane offer stage 1";
static_assert(kDigestLabel.size() == 21);

void feed(Sha256& h, std::string_view bytes) {
  h.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

void feed_le(Sha256& h, std::uint64_t v) {
  std::array<std::uint8_t, 8> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  h.update(b);
}

// Whether the digest file holds exactly `want`: a short, long or unreadable one does not, nor
// anything but a regular file (opened without blocking, so a FIFO in its place cannot hold the
// job).
bool digest_matches(const std::filesystem::path& file, const Sha256::Digest& want) {
  files::File f;
  files::FileInfo info;
  if (files::open_for_sending(file, f, info) || info.size != want.size()) return false;
  std::array<std::byte, std::tuple_size_v<Sha256::Digest>> got{};
  std::size_t filled = 0;
  while (filled < got.size()) {
    std::size_t n = 0;
    if (files::read_at(f, std::span(got).subspan(filled), filled, n) || n == 0) return false;
    filled += n;
  }
  return std::equal(want.begin(), want.end(), got.begin(),
                    [](std::uint8_t a, std::byte b) { return a == static_cast<std::uint8_t>(b); });
}

// The bytes of file `index` held in `folder`, removing pieces that cannot be continued. Absent
// when nothing is held.
std::optional<std::uint64_t> held_bytes(const std::filesystem::path& folder, std::uint32_t index,
                                        std::uint64_t size) {
  const std::filesystem::path ok = folder / ok_name(index);
  files::EntryInfo info;
  if (!files::entry_info(ok, false, info)) {
    if (info.kind == Kind::file && info.size == size) return size;
    (void)files::remove_tree(ok);
  }
  const std::filesystem::path part = folder / part_name(index);
  if (files::entry_info(part, false, info)) return std::nullopt;
  if (info.kind != Kind::file || info.size > size) {
    (void)files::remove_tree(part);
    return std::nullopt;
  }
  std::uint64_t held = info.size;
  if (held == size && held > 0) {
    // A part as long as its file was never checked: the writer only checks, and renames, a
    // file whose last byte it wrote. Giving back that byte lets the file finish.
    held = size - 1;
    if (files::cut_to(part, held)) {
      (void)files::remove_file(part);
      return std::nullopt;
    }
  }
  if (held == 0) return std::nullopt;
  return held;
}

}  // namespace

Sha256::Digest offer_digest(const Offer& offer) {
  Sha256 h;
  feed(h, kDigestLabel);
  h.update(offer.id.bytes());
  h.update(std::span(&offer.flags, 1));
  feed_le(h, offer.total);
  feed_le(h, offer.items.size());
  for (const auto& item : offer.items) {
    const auto kind = static_cast<std::uint8_t>(item.kind);
    h.update(std::span(&kind, 1));
    feed_le(h, item.size);
    feed_le(h, static_cast<std::uint64_t>(item.mtime));
    feed_le(h, item.path.size());
    feed(h, item.path);
  }
  return h.finish();
}

std::string part_name(std::uint32_t index) {
  return fmt::format("{}.part", index);
}

std::string ok_name(std::uint32_t index) {
  return fmt::format("{}.ok", index);
}

kr_core::Result<Staged, std::string> prepare(const ReceiveFolder& destination,
                                             std::mutex& stage_lock, const Offer& offer) {
  std::lock_guard hold(stage_lock);
  files::File into;
  if (auto failed = open_receive_folder(destination, true, kFolderMode, into)) {
    return kr_core::Err(std::move(*failed));
  }
  // The leading dot hides it.
  const ReceiveFolder incoming = destination.inside(std::string(kIncomingFolder));
  files::File incoming_folder;
  if (auto failed = enter_folder(into, std::string(kIncomingFolder), incoming.path(), true,
                                 kPrivateMode, incoming_folder)) {
    return kr_core::Err(std::move(*failed));
  }
  Staged staged;
  staged.destination = destination.path();
  staged.stage = incoming.inside(offer.id.to_hex());
  staged.folder = staged.stage.path();
  const std::filesystem::path digest_file = staged.folder / kDigestFile;
  const Sha256::Digest digest = offer_digest(offer);

  staged.resumed = digest_matches(digest_file, digest);
  if (!staged.resumed) {
    if (auto ec = files::remove_tree_in(incoming_folder, staged.stage.parts.back())) {
      return kr_core::Err(failed_at("an older transfer's {} cannot be cleared", staged.folder, ec));
    }
  }
  files::File stage_folder;
  if (auto failed = enter_folder(incoming_folder, staged.stage.parts.back(), staged.folder, true,
                                 kPrivateMode, stage_folder)) {
    return kr_core::Err(std::move(*failed));
  }
  // Rewritten on every attempt: its time is what the sweep at start judges the staging by.
  {
    files::File f;
    std::error_code ec = files::open_read_write(digest_file, 0600, f);
    if (!ec) {
      ec = files::write_all(
          f, std::as_bytes(std::span<const std::uint8_t>(digest.data(), digest.size())));
    }
    if (ec) return kr_core::Err(failed_at("{} cannot be written", staged.folder, ec));
  }

  if (staged.resumed) {
    const std::size_t count =
        std::min<std::size_t>(offer.items.size(), std::numeric_limits<std::uint32_t>::max());
    for (std::size_t i = 0; i < count; ++i) {
      const auto& item = offer.items[i];
      if (item.kind != plan::ItemKind::file) continue;
      const auto index = static_cast<std::uint32_t>(i);
      if (auto held = held_bytes(staged.folder, index, item.size)) {
        staged.resume.push_back({index, *held});
      }
    }
  }
  return staged;
}

}  // namespace kr_files::stage
