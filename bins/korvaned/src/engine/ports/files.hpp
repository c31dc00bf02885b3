#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kr_core/id.hpp"

namespace korvaned::engine {

// What a connected computer can do with files: 0 connected without file transfer, 1 with it,
// 2 gone.
enum class FilesPeer : std::uint8_t { NoFiles = 0, Files = 1, Gone = 2 };

// The file-transfer service, present only when file transfer runs.
class FilesService {
 public:
  virtual ~FilesService() = default;
  virtual void set_flags(bool input_busy, bool clipboard_follow) = 0;
  virtual void set_peer(const kr_core::id::SeatId& seat, FilesPeer state) = 0;
  virtual void offer_clipboard(const kr_core::id::SeatId& seat, std::vector<std::string> paths) = 0;
};

}  // namespace korvaned::engine
