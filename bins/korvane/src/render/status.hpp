#pragma once

#include <string>

#include "kr_api/status.hpp"

namespace korvane::render {

// The home chord and `korvane home`, or `korvane home` alone when no chord is set.
std::string home_hint(const kr_api::ChordsView& chords);

// The whole text of `korvane status` for `status`, in whole lines; every received text cleaned.
std::string status(const kr_api::Status& status);

}  // namespace korvane::render
