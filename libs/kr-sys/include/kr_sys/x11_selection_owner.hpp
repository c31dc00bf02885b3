#pragma once

// This program as the owner of the CLIPBOARD selection: it takes the selection with a server
// timestamp and serves the targets it was given (large ones incrementally) until another
// program takes it. One connection per object, used from one thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kr_core/result.hpp"

namespace kr_sys::x11 {

class ClipboardOwner {
 public:
  virtual ~ClipboardOwner() = default;
  // Takes the selection with these targets (name to bytes); the error is a sentence.
  virtual kr_core::Result<kr_core::Unit, std::string> own(
      std::map<std::string, std::vector<std::uint8_t>> targets) = 0;
  // Serves requests for up to `timeout_ms` (0: only what is waiting); false once another
  // program took the selection (or the connection broke) since it was owned.
  virtual bool serve(int timeout_ms) = 0;
  // The connection's descriptor, readable when there is something to serve.
  virtual int fd() const = 0;
};

kr_core::Result<std::unique_ptr<ClipboardOwner>, std::string> open_clipboard_owner(
    const std::string& display);

}  // namespace kr_sys::x11
