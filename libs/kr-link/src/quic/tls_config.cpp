#include "kr_link/quic/tls_config.hpp"

#include <gnutls/gnutls.h>

#include "tls_native.hpp"

namespace kr_link::quic {

AlpnKind DialTarget::alpn() const {
  switch (kind) {
    case Kind::Pair:
      return AlpnKind::Pair;
    case Kind::Files:
      return AlpnKind::Files;
    default:
      return AlpnKind::Link;
  }
}

namespace {
// The TLS library accepts or refuses the priorities once per configuration.
kr_core::Status<std::string> check_priorities(const TlsContext& ctx) {
  if (!ctx.identity || !ctx.gate) return kr_core::Err{std::string("no identity or gate")};
  gnutls_priority_t p = nullptr;
  const char* where = nullptr;
  int rv = gnutls_priority_init(&p, kPriority, &where);
  if (rv != 0) return kr_core::Err{std::string(gnutls_strerror(rv))};
  gnutls_priority_deinit(p);
  return kr_core::kOk;
}
}  // namespace

kr_core::Result<ClientConfig, std::string> client_config(const TlsContext& ctx, DialTarget target,
                                                         TransportSettings transport) {
  if (auto st = check_priorities(ctx); !st) return kr_core::Err{st.error()};
  return ClientConfig{ctx, std::move(target), transport, std::make_shared<PresentedKeySlot>()};
}

kr_core::Result<ServerConfig, std::string> server_config(const TlsContext& ctx,
                                                         TransportSettings transport) {
  if (auto st = check_priorities(ctx); !st) return kr_core::Err{st.error()};
  return ServerConfig{ctx, transport, files_receive_transport(transport)};
}

}  // namespace kr_link::quic
