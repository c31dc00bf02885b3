#pragma once
// A file-transfer service for tests: records the flags, verbs and sends it is asked and the views
// it gave, and keeps each send's reply channel, as its send task would.

#include <string>
#include <utility>
#include <vector>

#include "engine/ports/files.hpp"
#include "kr_api/response.hpp"

namespace korvaned::engine::testing {

class RecordingFilesService final : public FilesService {
 public:
  struct Send {
    FilesReceiver to;
    std::vector<std::string> paths;
  };
  std::vector<kr_api::TransferView> transfers;
  std::vector<std::pair<std::string, TransferVerb>> verbs;
  std::vector<Send> sends;
  std::vector<kr_rt::OnceSender<kr_api::Response>> replies;
  int views_asked = 0;

  // The flags each step told, as (input or sound busy, clipboard follows).
  std::vector<std::pair<bool, bool>> flags;
  void set_flags(bool busy, bool follow) override { flags.emplace_back(busy, follow); }
  void set_peer(const SeatId&, FilesPeer) override {}
  void offer_clipboard(const SeatId&, std::vector<std::string>) override {}
  std::vector<kr_api::TransferView> views() override {
    ++views_asked;
    return transfers;
  }
  kr_api::Response apply_verb(const std::string& id, TransferVerb verb) override {
    verbs.emplace_back(id, verb);
    if (id != "t1")
      return kr_api::Response::failed("no transfer " + id, kr_api::Said::make("files_no_transfer"));
    return kr_api::Response::Done{"verb " + std::to_string(static_cast<int>(verb)) + " on " + id};
  }
  void send(FilesReceiver to, std::vector<std::string> paths,
            kr_rt::OnceSender<kr_api::Response> reply) override {
    sends.push_back(Send{std::move(to), std::move(paths)});
    replies.push_back(std::move(reply));
  }
};

}  // namespace korvaned::engine::testing
