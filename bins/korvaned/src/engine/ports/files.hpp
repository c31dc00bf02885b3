#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kr_api/answer_records.hpp"
#include "kr_api/response.hpp"
#include "kr_core/id.hpp"
#include "kr_core/platform.hpp"
#include "kr_rt/oneshot.hpp"

namespace korvaned::engine {

// What a connected computer can do with files: 0 connected without file transfer, 1 with it,
// 2 gone.
enum class FilesPeer : std::uint8_t { NoFiles = 0, Files = 1, Gone = 2 };

// What a request does to one transfer.
enum class TransferVerb : std::uint8_t { Resume = 0, Pause = 1, Cancel = 2 };

// The computer a send goes to, as the roster knows it.
struct FilesReceiver {
  kr_core::id::SeatId seat;
  kr_core::Platform platform = kr_core::Platform::Other;
  std::string name;
};

// The file-transfer service, present only when file transfer runs.
class FilesService {
 public:
  virtual ~FilesService() = default;
  virtual void set_flags(bool input_busy, bool clipboard_follow) = 0;
  virtual void set_peer(const kr_core::id::SeatId& seat, FilesPeer state) = 0;
  virtual void offer_clipboard(const kr_core::id::SeatId& seat, std::vector<std::string> paths) = 0;
  // The transfers, the one added last first, after dropping those that ended long ago.
  virtual std::vector<kr_api::TransferView> views() = 0;
  // Pauses, resumes or cancels the transfer `id` names, as typed; done or failed.
  virtual kr_api::Response apply_verb(const std::string& id, TransferVerb verb) = 0;
  // Starts sending `paths` (full paths) to `to` on a task of its own, which answers `reply`;
  // returns at once.
  virtual void send(FilesReceiver to, std::vector<std::string> paths,
                    kr_rt::OnceSender<kr_api::Response> reply) = 0;
};

}  // namespace korvaned::engine
