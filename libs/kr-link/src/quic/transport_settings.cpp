#include "kr_link/quic/transport_settings.hpp"

namespace kr_link::quic {

TransportSettings link_transport(std::chrono::milliseconds idle) {
  TransportSettings s;
  s.idle_timeout = idle;
  s.keep_alive = idle / 3;
  return s;
}

TransportSettings files_transport(std::chrono::milliseconds idle) {
  TransportSettings s;
  s.idle_timeout = idle;
  s.keep_alive = idle / 3;
  s.max_streams_bidi = 0;
  s.max_streams_uni = 0;
  s.datagrams = false;
  s.stream_window = kFilesReceiveWindow;
  s.connection_window = kFilesReceiveWindow;
  s.send_window = 16'777'216;
  s.batch_writes = true;
  s.open_within_send_window = true;
  s.apart = true;
  return s;
}

TransportSettings files_receive_transport(const TransportSettings& base) {
  TransportSettings s = base;
  s.stream_window = kFilesReceiveWindow;
  s.connection_window = kFilesReceiveWindow;
  s.max_streams_uni = kFilesStreams;
  s.renew_streams = true;
  s.apart = true;
  return s;
}

}  // namespace kr_link::quic
