#pragma once
// The three application protocols a connection can speak.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kr_link::quic {

enum class AlpnKind : std::uint8_t { Link = 0, Pair = 1, Files = 2 };

inline constexpr std::string_view kAlpnLink = "korvane/link/1";
inline constexpr std::string_view kAlpnPair = "korvane/pair/1";
inline constexpr std::string_view kAlpnFiles = "korvane/files/1";

std::string_view alpn_text(AlpnKind kind);
// Exact bytes and length; anything else is none.
std::optional<AlpnKind> alpn_kind(std::span<const std::uint8_t> id);

}  // namespace kr_link::quic
