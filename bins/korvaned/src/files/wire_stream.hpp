#pragma once
// Frames on a files connection's control stream: the writer, and the task that reads them into a
// bounded queue for the side that consumes them.

#include <asio/awaitable.hpp>

#include <string>

#include "files/wire.hpp"
#include "kr_core/result.hpp"
#include "kr_link/quic/connection.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::files::wire {

// How many read frames wait for their consumer before the reader stops reading.
inline constexpr std::size_t kFrameQueue = 8;

// One entry of the reader's queue: a frame, or the text of the failure that ended the reading.
using FrameRead = kr_core::Result<FilesFrame, std::string>;

// Writes the whole frame in one write, so frames never interleave; the write error's text on
// failure.
asio::awaitable<kr_core::Status<std::string>> write_frame(kr_link::quic::SendStream& send,
                                                          const FilesFrame& frame);

// Reads frames off `recv` into `out` until the stream ends (quietly), a frame cannot be read (its
// text goes last, unless `conn` already has a close reason) or the consumer drops the queue.
// The queue closes when this returns.
asio::awaitable<void> read_frames(kr_link::quic::RecvStream recv, kr_rt::Sender<FrameRead> out,
                                  kr_link::quic::Connection conn);

}  // namespace korvaned::files::wire
