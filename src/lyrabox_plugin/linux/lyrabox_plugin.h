// The Linux player plug-in: serves the channel "lyrabox_plugin" with FluidSynth behind it.
//
// Threading: the host calls the export, every method call and the window-event hook on its UI
// thread; nothing there is locked (FluidSynth's audio thread is the player's own business).
// Ownership: the host's registrar owns the LyraboxPlugin object and the hook; the messenger owns
// the installed handler, which holds a plain pointer to the plug-in object.
//
// Beyond the shared protocol (see player_method_handler.h), two additions that leave every
// existing reply as it is:
//   "playmusic" {"path": P, "wav": W} -> renders P into the WAV file W instead of the sound card,
//        faster than real time; replies success "success" once W is complete, or error
//        "playmusic" with a plain message. Blocks the calling thread while it renders.
//   "playstate" [{"wait": milliseconds}] -> success "playing" while a playback started by
//        "playmusic" is still sounding, else "stopped"; with "wait", first waits up to that long
//        (blocking the calling thread) for the playback to end. For hosts without a window, such
//        as sonvaro-cli, that must not return before the melody has ended.
#pragma once

#include <memory>

#include "channel/method_call.h"
#include "channel/method_result.h"
#include "channel/plugin_registrar.h"
#include "channel/plugin_registrar_c.h"
#include "lyrabox_plugin/linux/linux_player.h"

namespace lyrabox_plugin {

class LyraboxPlugin : public sonvaro::channel::Plugin {
public:
    // Opens the channel, hands the plug-in to the registrar, hooks the host window's events (for
    // "print") and starts loading the synthesizer in the background.
    static void RegisterWithRegistrar(sonvaro::channel::PluginRegistrar* registrar);

    LyraboxPlugin();
    ~LyraboxPlugin() override;

    void HandleMethodCall(const sonvaro::channel::MethodCall& call,
                          std::unique_ptr<sonvaro::channel::MethodResult> result);

    LinuxPlayerPlatform& platform() { return platform_; }

private:
    void RenderToWav(const sonvaro::channel::ValueMap& arguments, sonvaro::channel::MethodResult& result);
    void ReportPlayState(const sonvaro::channel::Value& arguments, sonvaro::channel::MethodResult& result);

    LinuxPlayerPlatform platform_;
};

}  // namespace lyrabox_plugin

extern "C" SONVARO_PLUGIN_EXPORT void LyraboxPluginRegisterWithRegistrar(
    SonvaroPluginRegistrarRef registrar) noexcept;
