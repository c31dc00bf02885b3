#pragma once
// A clipboard thread and a file transfer that record what they were asked, for tests of the
// clipboard on its own and within the engine.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/ports/clipboard.hpp"
#include "engine/ports/files.hpp"

namespace korvaned::engine::testing {

class RecordingClipboard final : public ClipboardChannel {
 public:
  std::vector<ClipboardRequest> requests;
  bool send(ClipboardRequest r) override {
    requests.push_back(std::move(r));
    return true;
  }
  template <class T>
  std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& r : requests) {
      if (const auto* t = std::get_if<T>(&r)) out.push_back(*t);
    }
    return out;
  }
};

class RecordingFiles final : public FilesService {
 public:
  std::vector<std::pair<kr_core::id::SeatId, std::vector<std::string>>> offers;
  // The flags the engine set last: input busy, the clipboard follows.
  std::optional<std::pair<bool, bool>> flags;
  void set_flags(bool input_busy, bool clipboard_follow) override {
    flags = {input_busy, clipboard_follow};
  }
  void set_peer(const kr_core::id::SeatId&, FilesPeer) override {}
  void offer_clipboard(const kr_core::id::SeatId& seat, std::vector<std::string> paths) override {
    offers.emplace_back(seat, std::move(paths));
  }
  std::vector<kr_api::TransferView> views() override { return {}; }
  kr_api::Response apply_verb(const std::string&, TransferVerb) override {
    return kr_api::Response::failed("no transfers here");
  }
  void send(FilesReceiver, std::vector<std::string>, kr_rt::OnceSender<kr_api::Response>) override {
  }
};

}  // namespace korvaned::engine::testing
