#pragma once
// The QUIC settings of one connection: what this side allows the other and how it keeps the
// connection alive.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kr_link::quic {

// Every datagram this link sends fits one DATAGRAM frame of this size.
inline constexpr std::uint64_t kMaxDatagramFrameSize = 1200;

struct TransportSettings {
  std::chrono::milliseconds idle_timeout{15'000};
  std::chrono::milliseconds keep_alive{5'000};  // zero: none
  std::uint64_t max_streams_bidi = 1;           // the other side may open
  std::uint64_t max_streams_uni = 5;
  std::uint64_t stream_window = 262'144;        // receive window per stream
  std::uint64_t connection_window = 1'048'576;  // receive window of the connection
  std::uint64_t send_window = 1'048'576;        // unacknowledged bytes this side keeps
  bool datagrams = true;
  std::uint64_t datagram_send_buffer = 65'536;  // oldest datagrams are dropped beyond it
  std::chrono::milliseconds handshake_timeout{10'000};
  // A stream the other side opened lets it open one more once it was read to its end, reset
  // or stopped here (without it, the first max_streams_uni are all it ever gets).
  bool renew_streams = false;
  // A stream's write smaller than kBatchedWriteBelow leaves with the connection's next flush,
  // once the writer let the loop go on, instead of at once: many small files written back to
  // back go out in full batches. Keys and control messages are written at once (false).
  bool batch_writes = false;
  // A new unidirectional stream opens only while the bytes written on all streams and not yet
  // acknowledged are fewer than send_window: however many streams the other side allows, the
  // files they carry hold about send_window of memory here, not send_window each.
  bool open_within_send_window = false;
  // The connection's packets are read, written and timed on the endpoint's `apart` executor,
  // when it has one, rather than on its callers' threads: a files connection's long batches
  // never hold up the loop that carries another connection's keys. Where a connection is
  // served is fixed when it is made: one accepted here goes by its files settings' `apart` when
  // its first packet chose the files protocol, by its own settings' otherwise.
  bool apart = false;
};

// With batch_writes, a write of this many bytes or more is sent at once: it fills batches of
// its own, and bulk data keeps its pace.
inline constexpr std::size_t kBatchedWriteBelow = 16'384;

// Receive windows of files connections, on each stream and the connection alike: room for
// whole files, where 256 KiB would hold a file to 256 KiB per round trip.
inline constexpr std::uint64_t kFilesReceiveWindow = 16'777'216;
// File streams the sender of a files connection may have open at once: at 5, small files went
// five to a round trip.
inline constexpr std::uint64_t kFilesStreams = 100;

// The settings of link and pairing connections: keep-alive a third of the idle timeout.
TransportSettings link_transport(std::chrono::milliseconds idle);
// File-transfer connections this side opens: no streams from the other side, no datagrams, the
// files receive windows, writes sent in batches, new streams within the send window, served
// apart.
TransportSettings files_transport(std::chrono::milliseconds idle);
// File-transfer connections this side accepts: the link's settings `base` with the files
// receive windows and stream count, and a new stream for each file stream the other side has
// finished with, served apart.
TransportSettings files_receive_transport(const TransportSettings& base);

}  // namespace kr_link::quic
