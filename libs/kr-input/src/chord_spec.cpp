#include "kr_input/chord_spec.hpp"

#include "kr_core/chord_format.hpp"

namespace kr_input {

std::string ChordError::message() const {
  switch (kind_) {
    case Kind::Taken:
      return fmt::format(
          "{} is taken by another program: choose another in korvaned.toml under [keys]", chord_);
    case Kind::NotBuilt:
      return fmt::format("{} is not built yet in this version of korvane (work package {})", text_,
                         package_);
    case Kind::Message:
      break;
  }
  return text_;
}

}  // namespace kr_input
