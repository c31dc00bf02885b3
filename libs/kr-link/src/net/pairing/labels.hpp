#pragma once

#include <string_view>
#include "kr_link/net/transport_names.hpp"

// The fixed texts both sides of a pairing mix into it. Changing any of them breaks pairing with
// every computer that runs an earlier build, so they are chosen once, here.
namespace kr_link::net::pairing {

// Both sides give SPAKE2 this identity (symmetric mode).
inline constexpr std::string_view kSpakeIdentity = "korvane pair 1";
// Prefix of the listening side's commitment to its nonce.
inline constexpr std::string_view kCommitLabel = "korvane pair commit v1";
// TLS keying-material exporter label that ties a pairing to its connection.
inline constexpr std::string_view kExporterLabel = "EXPORTER-korvane-pair";
// HKDF salt and info of the confirmation key.
inline constexpr std::string_view kConfirmSalt = "korvane confirm";
inline constexpr std::string_view kConfirmInfo = "mac key";
// Prefix of the check code's digest.
inline constexpr std::string_view kCheckLabel = "korvane pair check v1";

static_assert(kSpakeIdentity.size() == 14);
static_assert(kCommitLabel.size() == 22);
static_assert(kExporterLabel.size() == 21);
static_assert(kConfirmSalt.size() == 15);
static_assert(kConfirmInfo.size() == 7);
static_assert(kCheckLabel.size() == 21);

}  // namespace kr_link::net::pairing
