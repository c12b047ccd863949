// What this machine offers the real Linux player, asked the way the player asks: a test that can
// only run with a SoundFont or a sound card decides by the player's own choice of SoundFont and by
// FluidSynth's own audio driver, never by one file name or by what a play seemed to do.
#pragma once

#include <fluidsynth.h>

#include <cstdlib>

#include "lyrabox_plugin/linux/linux_system.h"

namespace player_machine {

// Whether the player finds a General MIDI SoundFont (SONVARO_SOUNDFONT, else Debian's fonts).
inline bool hasSoundFont() {
    return !sonvaro::lyrabox_plugin::ChooseSoundFont(std::getenv("SONVARO_SOUNDFONT"),
                                                     sonvaro::lyrabox_plugin::DebianSoundFonts())
                .path.empty();
}

// Whether FluidSynth opens its default audio driver here, as the player's live play does.
inline bool hasAudioOutput() {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_audio_driver_t* driver = new_fluid_audio_driver(settings, synth);
    const bool opened = driver != nullptr;
    if (driver != nullptr) delete_fluid_audio_driver(driver);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return opened;
}

}  // namespace player_machine
