#include "kr_core/settings_error.hpp"

namespace kr_core {

std::string SettingsError::message() const {
  switch (kind_) {
    case Kind::Field:
      return fmt::format("in korvaned.toml, {}: {}", key_, chord_error_->message());
    case Kind::PanicEmpty:
      return "in korvaned.toml, keys.panic is empty: the panic chord cannot be turned off";
    case Kind::TooNew:
      return fmt::format(
          "korvaned.toml is version {}, newer than this build understands: update korvane rather "
          "than letting it misread the file",
          version_);
  }
  return {};
}

}  // namespace kr_core
