#include "kr_store/store_error.hpp"

#include "kr_core/debug_text.hpp"
#include "kr_core/overload.hpp"

#include <cstdio>
#include <sstream>
#include <type_traits>

namespace kr_store {
namespace {

using kr_core::Overload;

std::string quoted(const std::string& text) {
  return kr_core::debug_text(text);
}

}  // namespace

std::string IoError::message() const {
  if (!code_) return text_;
  return code_.message() + " (os error " + std::to_string(code_.value()) + ")";
}

std::string StoreError::message() const {
  return std::visit(
      Overload{
          [](const NoHome&) -> std::string {
            return "cannot find a home directory for korvane's files; set KORVANE_HOME to a "
                   "writable directory";
          },
          [](const Io& e) { return e.path.string() + ": " + e.source.message(); },
          [](const DamagedIdentity& e) {
            return e.path.string() + " is damaged (" + std::to_string(e.len) +
                   " bytes, expected 32). It is this computer's identity, and every pairing "
                   "depends on it: restore it from a backup, or move it away and pair this "
                   "computer again";
          },
          [](const IdentityExposed& e) {
            std::ostringstream mode;
            mode << std::oct << e.mode;
            return e.path.string() + " can be read by other users of this computer (mode " +
                   mode.str() +
                   "). It is this computer's identity: make it yours alone with chmod 600, and "
                   "if someone else may have read it, move it away and pair this computer again";
          },
          [](const TooNew& e) {
            return e.path.string() +
                   " is from a newer version of korvane; update korvane rather than letting it "
                   "misread the file";
          },
      },
      kind_);
}

std::string StoreError::debug() const {
  return std::visit(
      Overload{
          [](const NoHome&) -> std::string { return "NoHome"; },
          [](const Io& e) {
            return "Io { path: " + quoted(e.path.string()) +
                   ", source: " + quoted(e.source.message()) + " }";
          },
          [](const DamagedIdentity& e) {
            return "DamagedIdentity { path: " + quoted(e.path.string()) +
                   ", len: " + std::to_string(e.len) + " }";
          },
          [](const IdentityExposed& e) {
            return "IdentityExposed { path: " + quoted(e.path.string()) +
                   ", mode: " + std::to_string(e.mode) + " }";
          },
          [](const TooNew& e) { return "TooNew { path: " + quoted(e.path.string()) + " }"; },
      },
      kind_);
}

const IoError* StoreError::source() const {
  const Io* io = as<Io>();
  return io ? &io->source : nullptr;
}

}  // namespace kr_store
