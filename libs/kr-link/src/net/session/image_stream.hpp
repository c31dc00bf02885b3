#pragma once
// The clipboard image stream's receive task: tells the engine that an image is coming as soon as
// its head is in, then hands over the whole image once it arrived and passed its checks.

#include <asio/awaitable.hpp>

#include "net/session/receive_tasks.hpp"

namespace kr_link::net::session {

asio::awaitable<void> receive_image(ReceiveArgs args);

}  // namespace kr_link::net::session
