// The engine's file-transfer service: each call goes to the shared transfer state, and sends run
// as tasks of their own.

#include "files/service.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "files/offer.hpp"

namespace korvaned::files {

void TransfersService::set_flags(bool input_busy, bool clipboard_follow) {
  transfers_->set_flags(input_busy, clipboard_follow);
}

void TransfersService::set_peer(const kr_core::id::SeatId& seat, engine::FilesPeer state) {
  transfers_->set_peer(seat, state);
}

void TransfersService::offer_clipboard(const kr_core::id::SeatId& seat,
                                       std::vector<std::string> paths) {
  files::offer_clipboard(ex_, transfers_, seat, std::move(paths));
}

std::vector<kr_api::TransferView> TransfersService::views() {
  return transfers_->views();
}

kr_api::Response TransfersService::apply_verb(const std::string& id, engine::TransferVerb verb) {
  return transfers_->apply_verb(id, verb);
}

void TransfersService::send(engine::FilesReceiver to, std::vector<std::string> paths,
                            kr_rt::OnceSender<kr_api::Response> reply) {
  asio::co_spawn(ex_, offer_files(transfers_, std::move(to), std::move(paths), std::move(reply)),
                 asio::detached);
}

}  // namespace korvaned::files
