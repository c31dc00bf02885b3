#include "kr_core/id.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>

#include "kr_core/hex_text.hpp"
#include "kr_core/white_space.hpp"

namespace kr_core::id {

std::string SeatNameError::message() const {
  switch (kind_) {
    case Kind::NotAKey:
      return "not a seat key: expected 64 hex digits";
    case Kind::BadName:
      return text_ +
             " cannot be a seat name: use 1 to 32 lowercase letters, digits and '-', starting "
             "with a letter or digit";
    case Kind::Reserved:
      return text_ + " cannot be a seat name: the command line uses that word";
  }
  return {};
}

std::string SeatId::to_hex() const {
  std::string out;
  out.reserve(kSize * 2);
  hex_text::append(out, bytes_);
  return out;
}

Result<SeatId, SeatNameError> SeatId::from_hex(std::string_view text) {
  text = trim_white_space(text);
  Bytes bytes{};
  if (!hex_text::read(text, bytes)) return Err{SeatNameError::not_a_key()};
  return SeatId(bytes);
}

std::string SeatId::fingerprint() const {
  std::string hex;
  hex_text::append(hex, std::span(bytes_).first(8));
  std::string out;
  for (std::size_t group = 0; group < 4; ++group) {
    if (group != 0) out.push_back('-');
    out.append(hex, group * 4, 4);
  }
  return out;
}

std::string SeatId::debug() const {
  return "SeatId(" + fingerprint() + ")";
}

namespace {

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The seat-name rules; nullopt when the text is acceptable.
std::optional<SeatNameError::Kind> refusal(std::string_view text) {
  if (text.empty() || text.size() > SeatName::kMaxLen) return SeatNameError::Kind::BadName;
  if (!std::all_of(text.begin(), text.end(), name_char)) return SeatNameError::Kind::BadName;
  if (text.front() == '-') return SeatNameError::Kind::BadName;
  if (std::find(SeatName::kReserved.begin(), SeatName::kReserved.end(), text) !=
      SeatName::kReserved.end()) {
    return SeatNameError::Kind::Reserved;
  }
  return std::nullopt;
}

SeatNameError make_error(SeatNameError::Kind kind, std::string text) {
  return kind == SeatNameError::Kind::Reserved ? SeatNameError::reserved(std::move(text))
                                               : SeatNameError::bad_name(std::move(text));
}

}  // namespace

Result<SeatName, SeatNameError> SeatName::parse(std::string_view text) {
  if (auto kind = refusal(text)) return Err{make_error(*kind, std::string(text))};
  return SeatName(std::string(text));
}

Result<SeatName, SeatNameError> SeatName::parse(std::string&& text) {
  std::string owned = std::move(text);
  if (auto kind = refusal(owned)) return Err{make_error(*kind, std::move(owned))};
  return SeatName(std::move(owned));
}

SeatName SeatName::from_host(std::string_view host) {
  std::string_view trimmed = trim_white_space(host);
  constexpr std::string_view kLocal = ".local";
  if (trimmed.size() >= kLocal.size() && trimmed.ends_with(kLocal)) {
    trimmed.remove_suffix(kLocal.size());
  }
  // Full lower-case mapping; the root locale keeps it free of language rules.
  icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(
      icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
  lowered.toLower(icu::Locale::getRoot());

  std::string candidate;
  for (int32_t i = 0; i < lowered.length() && candidate.size() < kMaxLen;) {
    UChar32 c = lowered.char32At(i);
    i += U16_LENGTH(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      candidate.push_back(static_cast<char>(c));
    } else if (!candidate.empty() && candidate.back() != '-') {
      candidate.push_back('-');
    }
  }
  while (!candidate.empty() && candidate.back() == '-') candidate.pop_back();
  // Leading "-" cannot occur: none is appended to an empty candidate.

  auto kind = refusal(candidate);
  if (!kind) return SeatName(std::move(candidate));
  if (*kind == SeatNameError::Kind::Reserved) return SeatName(candidate + "-seat");
  // Only the empty candidate is a bad name here.
  return SeatName("seat");
}

std::string SeatName::debug() const {
  // The rules leave nothing to escape in a name.
  return "SeatName(\"" + text_ + "\")";
}

}  // namespace kr_core::id
