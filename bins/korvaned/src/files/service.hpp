#pragma once
// The engine's file-transfer service over the shared transfer state.

#include <asio/any_io_executor.hpp>

#include <memory>
#include <string>
#include <vector>

#include "engine/ports/files.hpp"
#include "files/transfers.hpp"

namespace korvaned::files {

class TransfersService final : public engine::FilesService {
 public:
  // `ex`: where request and offer tasks run.
  TransfersService(asio::any_io_executor ex, std::shared_ptr<Transfers> transfers)
      : ex_(std::move(ex)), transfers_(std::move(transfers)) {}

  void set_flags(bool input_busy, bool clipboard_follow) override;
  void set_peer(const kr_core::id::SeatId& seat, engine::FilesPeer state) override;
  void offer_clipboard(const kr_core::id::SeatId& seat, std::vector<std::string> paths) override;
  std::vector<kr_api::TransferView> views() override;
  kr_api::Response apply_verb(const std::string& id, engine::TransferVerb verb) override;
  void send(engine::FilesReceiver to, std::vector<std::string> paths,
            kr_rt::OnceSender<kr_api::Response> reply) override;

  const std::shared_ptr<Transfers>& transfers() const { return transfers_; }

 private:
  asio::any_io_executor ex_;
  std::shared_ptr<Transfers> transfers_;
};

}  // namespace korvaned::files
