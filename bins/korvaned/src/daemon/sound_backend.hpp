#pragma once

#include <memory>

#include "engine/ports/sound.hpp"
#include "kr_audio/speaker_mute.hpp"
#include "kr_sys/sound.hpp"

namespace korvaned::daemon {

// The engine's sound system: kr-audio's captures and playbacks over these sound devices, each
// capture of this computer's own sound guarded by the speakers' mute (none: never muted).
std::shared_ptr<engine::SoundBackend> make_sound_backend(
    std::shared_ptr<kr_sys::SoundDevices> devices,
    std::shared_ptr<kr_audio::SpeakerMute> mute = nullptr);

}  // namespace korvaned::daemon
