#pragma once
// The file transfer as a part of the engine: the files requests, the transfers in the status
// report, and the flags the transfer holds back by.

#include <cstdint>
#include <memory>

#include "engine/ports/files.hpp"
#include "engine/subsystem.hpp"
#include "kr_rt/oneshot_fwd.hpp"

namespace korvaned::engine::files {

// Answers the files requests through the file-transfer service, or refuses them all while none
// runs, lists the transfers in the status report, and tells the service at each step whether
// input or sound is under way and whether the clipboard follows the keyboard.
class FilesPart final : public Subsystem {
 public:
  // `service`: absent while file transfer does not run in this korvaned.
  FilesPart(Seats& seats, const GateView& gate_view, SettingsStore& settings,
            std::shared_ptr<FilesService> service);

  void step(std::uint64_t now) override;
  bool answer(kr_api::RequestItem& item) override;
  void fill_status(kr_api::Status& out) override;

  // The answer to every files request while file transfer does not run.
  static kr_api::Response no_link();

 private:
  void send(const kr_api::Request::FilesSend& send, kr_rt::OnceSender<kr_api::Response> reply);

  Seats& seats_;
  const GateView& gate_view_;
  SettingsStore& settings_;
  std::shared_ptr<FilesService> service_;
};

}  // namespace korvaned::engine::files
