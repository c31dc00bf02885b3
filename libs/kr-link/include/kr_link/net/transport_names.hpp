#pragma once
// The link is built on the transport: its connections, streams, endpoint and TLS types are
// named unqualified throughout the link's code.

namespace kr_link::quic {}

namespace kr_link::net {
using namespace kr_link::quic;
}  // namespace kr_link::net
