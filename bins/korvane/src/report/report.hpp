#pragma once

// `korvane report`: one plain-text file with what a developer needs to understand a problem on
// this computer, every written form of the identity key and of pairing codes taken out.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exit.hpp"
#include "kr_api/client_error.hpp"
#include "kr_api/request.hpp"
#include "kr_api/response.hpp"
#include "kr_core/result.hpp"
#include "kr_store/dirs.hpp"

namespace korvane::report {

// A settings or config file is shown up to this many bytes.
inline constexpr std::size_t kFileReadCap = 262144;
// A log tail reads at most this much of the log's end, and keeps this many lines of it.
inline constexpr std::uint64_t kLogReadCap = 16777216;
inline constexpr std::size_t kLogLines = 2000;
// How many crash files, newest first, the report holds.
inline constexpr std::size_t kCrashFiles = 3;
// identity.key holds 32 bytes; a larger file is not read for its forms.
inline constexpr std::size_t kKeyReadCap = 65536;

inline constexpr std::string_view kRemoved = "[secret removed]";

// What gathering asks of the rest of the program, one after another.
struct Services {
  std::function<kr_core::Result<kr_api::Response, kr_api::ClientError>(kr_api::Request)> ask_daemon;
  std::function<std::string()> display_list;
  std::function<std::string()> autostart_state;
  std::function<std::vector<std::string>()> os_lines;
};

// Where this run finds what the report shows.
struct Place {
  kr_store::Dirs dirs;
  std::optional<std::filesystem::path> monitor_config;
  std::string socket;                            // korvaned's socket, or why it is not known
  std::optional<std::filesystem::path> program;  // this korvane, when it can be told
  kr_store::EnvLookup env;
  std::optional<std::string> unasked;  // why korvaned is not asked for its status and autostart
};

struct Section {
  std::string title;
  std::string text;
};

struct Gathered {
  std::vector<Section> sections;
  std::vector<std::string> secrets;  // removed from the whole text, in this order
  std::optional<std::string> key_bytes;
};

Gathered gather(const Services& services, const Place& place);

// The last kLogLines lines of a log, cleaned, or a line saying why there are none.
std::string log_tail(const std::filesystem::path& log);

// The value of the first `key = value` line of `text` (quotes at either end taken off).
std::optional<std::string> toml_value(std::string_view text, std::string_view key);

// Appends the pairing code's three written forms ("123 456", "123-456", "123456") when it has
// at least six digits.
void add_code_forms(std::vector<std::string>& secrets, std::string_view code);

// The key's forms: hex in both cases, Base64 in both alphabets without padding, and the bytes
// themselves when they are text.
std::vector<std::string> key_forms(std::string_view key);

// The whole report text: its header with the time, then each section.
std::string compose(const std::vector<Section>& sections, std::string_view written);

// `text` with every occurrence of each secret, in list order, replaced by kRemoved.
std::string scrub(std::string text, const std::vector<std::string>& secrets);

// Creates "korvane-report-{stamp}.txt" new, mode 0600, in the first of `folders` that takes it.
// Returns its path, or the error naming the last folder's file.
kr_core::Result<std::filesystem::path, Error> save(
    std::string_view text, std::string_view stamp,
    const std::vector<std::filesystem::path>& folders);

// The `report` command.
Outcome command();

}  // namespace korvane::report
