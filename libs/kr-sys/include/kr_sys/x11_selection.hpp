#pragma once

// The X server's CLIPBOARD selection as the clipboard code reads it: who owns it, how often
// the owner changed (XFixes owner events), the targets the owner offers and the bytes of one
// target, incremental (INCR) transfers included. Every wait for the owner is bounded by the
// step limit and every target by the size limit. One connection per object, used from one
// thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kr_core/result.hpp"

namespace kr_sys::x11 {

// Largest target taken from another program.
inline constexpr std::size_t kMaxSelectionBytes = 16u * 1024 * 1024;
// Longest wait for one answer of the selection's owner.
inline constexpr int kSelectionStepMs = 300;

struct SelectionFailure {
  enum class Kind : std::uint8_t {
    NoOwner,  // nobody owns the selection
    Refused,  // the owner did not convert to that target
    Silent,   // the owner did not answer within the step limit
    TooBig,   // the target is larger than the size limit: `size` bytes at least
    Broken,   // the connection to the X server broke
  };
  Kind kind = Kind::Refused;
  std::size_t size = 0;
};

class ClipboardSelection {
 public:
  virtual ~ClipboardSelection() = default;
  // Counts the owner changes the server reported so far; grows with every change.
  virtual std::uint64_t owner_changes() = 0;
  // The connection's descriptor, readable when the server reported something.
  virtual int fd() const = 0;
  // A name for the owner's program: its window's class or name, else "another program".
  virtual std::string owner_name() = 0;
  // The target names the owner offers.
  virtual kr_core::Result<std::vector<std::string>, SelectionFailure> targets() = 0;
  // The bytes of one target.
  virtual kr_core::Result<std::vector<std::uint8_t>, SelectionFailure> fetch(
      const std::string& target) = 0;
};

// Connects to the display; the error is a sentence.
kr_core::Result<std::unique_ptr<ClipboardSelection>, std::string> open_clipboard_selection(
    const std::string& display);

}  // namespace kr_sys::x11
