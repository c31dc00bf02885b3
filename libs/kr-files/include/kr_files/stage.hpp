#pragma once

// Staging of received files. An accepted offer's files are assembled in a staging folder of
// their own, ".korvane-incoming/<offer id in hex>" inside the folder they are received into, and
// moved out under free names once every one has arrived and been checked; nothing already there
// is ever overwritten. Also here: the clean-up of staging left behind, the clipboard folder's
// tidying and the free-space query. Sizes in words are kr_core::size_text.
//
// Everything that touches an offer's staging folder takes that offer's staging lock (one per
// transfer entry, so one paused transfer never holds up another) and is blocking work: run it
// on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kr_core/files.hpp"
#include "kr_core/result.hpp"
#include "kr_files/plan.hpp"
#include "kr_files/sha256.hpp"

namespace kr_files::stage {

inline constexpr std::string_view kIncomingFolder = ".korvane-incoming";
// Clipboard offers are received into a folder of their own inside this one.
inline constexpr std::string_view kClipboardFolder = ".korvane-clipboard";
inline constexpr std::string_view kDigestFile = "offer";
inline constexpr std::string_view kTreeFolder = "tree";
// The names `place` tries: the name itself, then numbers 2 up to this one.
inline constexpr std::uint32_t kMaxCopies = 10000;
// Staging whose offer was last prepared this long ago is cleared at start.
inline constexpr std::int64_t kStaleSeconds = 604800;

// A failure of the system, or of this module's own making, with the text people read.
struct IoError {
  std::error_code code;
  std::string text;

  static IoError of(std::error_code ec) { return IoError{ec, ec.message()}; }
};

// Renames without replacing: fails with file_exists when `to` is taken. Stays on one volume.
std::error_code rename_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the entry at `from` into `folder` under `name`, or under the first free numbered
// variant of it ("report (2).txt" for a file, "Letters (2)" for a folder), and returns the path
// it got. With the name and numbers 2 to 10,000 all taken, fails with file_exists and
// "10,000 copies named {} are there already", moving nothing.
kr_core::Result<std::filesystem::path, IoError> place(const std::filesystem::path& from,
                                                      const std::filesystem::path& folder,
                                                      std::string_view name, bool is_folder);

// Removes an offer's staging folder with everything in it, then its parent when that is left
// empty. Failures are ignored: what stays is cleared by a later sweep.
void remove_stage(const std::filesystem::path& folder);

// The bytes this user may still write on the volume that holds `path` (an empty path is the
// current folder's volume).
kr_core::Result<std::uint64_t, std::error_code> free_space(const std::filesystem::path& path);

// Why one received file failed. `name` is the offered path; texts show its display form.
struct FileError {
  enum class Kind : std::uint8_t { io, more_than_declared, short_file, hash_mismatch, wrong_start };
  Kind kind = Kind::io;
  std::string name;
  std::string error;            // io: the system's text
  std::uint64_t declared = 0;   // more_than_declared: the size the offer declared
  std::uint64_t reached = 0;    // short_file: the byte the stream ended at
  std::uint64_t size = 0;       // short_file: the file's size
  std::uint64_t sent_from = 0;  // wrong_start: where the sender started
  std::uint64_t held = 0;       // wrong_start: the bytes held here

  static FileError io(std::string name, std::string error);
  static FileError more_than_declared(std::string name, std::uint64_t declared);
  static FileError short_file(std::string name, std::uint64_t reached, std::uint64_t size);
  static FileError hash_mismatch(std::string name);
  static FileError wrong_start(std::string name, std::uint64_t sent_from, std::uint64_t held);

  std::string text() const;
  bool operator==(const FileError&) const = default;
};

// Where received files go: a folder the user chose (`root`, taken as it is, links on the way to
// it followed), and the folders under it that korvaned makes and enters one by one, each from
// the one above it and never through a link, so that nothing put in their place leads
// elsewhere. The first `checked` of them (the receive folder and the sending computer's folder)
// must belong to this user and be writable by no other user: another user who can write there
// could put links in place of what korvaned makes inside.
struct ReceiveFolder {
  std::filesystem::path root;
  std::vector<std::string> parts;
  std::size_t checked = 0;

  std::filesystem::path path() const;
  // The folder `name` inside this one.
  ReceiveFolder inside(std::string name) const;
};

// The receive folder and the sending computer's folder are made with these bits (less the
// umask): the user's to write, everyone's to read.
inline constexpr std::uint32_t kReceiveFolderMode = 0755;

// An offer as the staging sees it: the offer frame's fields.
struct Offer {
  kr_core::files::OfferId id;
  std::uint8_t flags = 0;
  std::uint64_t total = 0;
  std::vector<plan::OfferItem> items;
};

// What tells one offer from another: its id, flags, total and every item (kind, size, time,
// path). An offer that comes again with the same digest continues its staging.
Sha256::Digest offer_digest(const Offer& offer);

// The names of a file's pieces in the staging folder, by its index in the offer: one being
// received, and one received and checked.
std::string part_name(std::uint32_t index);
std::string ok_name(std::uint32_t index);

// How many bytes of one file are here already.
struct ResumeEntry {
  std::uint32_t index = 0;
  std::uint64_t bytes = 0;
  bool operator==(const ResumeEntry&) const = default;
};

// An offer's staging: where its files go, its staging folder, whether it continues an earlier
// attempt, and what of each file is held (in item order; empty when not continuing). The held
// entries are both the accept frame's entries and where each file's stream must start.
struct Staged {
  std::filesystem::path destination;
  std::filesystem::path folder;
  ReceiveFolder stage;  // the staging folder, as it is entered from the user's folder
  bool resumed = false;
  std::vector<ResumeEntry> resume;
};

// Makes `destination` and the offer's staging folder in it, and keeps what an earlier attempt
// of the very same offer left there (or clears another offer's staging of the same id). Holds
// `stage_lock` throughout. Fails with "{} cannot be made: {}" and the like, and with why a
// folder on the way is refused ("{} is a symbolic link, ...").
kr_core::Result<Staged, std::string> prepare(const ReceiveFolder& destination,
                                             std::mutex& stage_lock, const Offer& offer);

// Gives the checked files their offered shape in the staging folder's "tree" and moves each
// top entry into the destination under a free name; then removes the staging folder. Returns
// the placed paths, one per top name in order. Holds `stage_lock` throughout. Fails with
// "{} cannot be placed: {}" and the like; what was placed already stays placed.
kr_core::Result<std::vector<std::filesystem::path>, std::string> place_tree(
    const plan::ReceivePlan& plan, const Staged& staged, const Offer& offer,
    std::mutex& stage_lock);

// At start: removes the staging folders under R/*/.korvane-incoming and, for clipboard offers,
// R/*/.korvane-clipboard/*/.korvane-incoming (R the receive folder) whose offer was last
// prepared a week or more before `now_ns` (nanoseconds since 1970), and the incoming folders
// left empty. Folders not named by an offer id stay, and no link is followed. Takes no lock:
// only week-old staging goes. Logs and returns how many were removed.
std::uint64_t sweep_stale_stages(const ReceiveFolder& receive_folder, std::int64_t now_ns);
// The same at the wall clock's now.
std::uint64_t sweep_stale_stages(const ReceiveFolder& receive_folder);

// Keeps the folder `keep` (a name in it) and the newest other folder of a clipboard files
// folder, and removes the other folders there that clipboard offers made: those named by an
// offer id and belonging to this user. Plain files, links and other folders stay. Failures are
// ignored.
void tidy_clipboard(const ReceiveFolder& clipboard_folder, const std::string& keep);

}  // namespace kr_files::stage
