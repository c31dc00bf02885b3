#pragma once

#include <memory>

#include "engine/ports/sound.hpp"
#include "kr_sys/sound.hpp"

namespace korvaned::daemon {

// The engine's sound system: kr-audio's captures and playbacks over these sound devices.
std::shared_ptr<engine::SoundBackend> make_sound_backend(
    std::shared_ptr<kr_sys::SoundDevices> devices);

}  // namespace korvaned::daemon
