// The Linux side of the player protocol: MIDI playback through FluidSynth with a General MIDI
// SoundFont, and the system queries behind the other methods.
//
// Threading: every member is called on the host's UI thread. FluidSynth's audio driver pulls
// samples on its own thread while a playback runs; the UI thread touches the synthesizer only
// through FluidSynth's thread-safe calls, and deletes the driver (which joins its thread) before it
// replaces or ends a playback. The synthesizer and its SoundFont may be loaded on a worker thread
// (StartLoading); the first use waits for it.
// Ownership: the platform owns the synthesizer, the SoundFont, the player and the audio driver, and
// frees them (driver first) when it is destroyed.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lyrabox_plugin/linux/linux_system.h"
#include "lyrabox_plugin/player_method_handler.h"

namespace lyrabox_plugin {

class LinuxPlayerPlatform : public PlayerPlatform {
public:
    struct Options {
        // Tried in order when SONVARO_SOUNDFONT is not set (or not honoured).
        std::vector<std::filesystem::path> soundFonts = DebianSoundFonts();
        bool honourEnvironment = true;
        // FluidSynth settings applied before the synthesizer is made, as name and value text
        // (e.g. {"audio.driver", "file"}); by default FluidSynth's own defaults stand.
        std::vector<std::pair<std::string, std::string>> settings;
    };

    // After the last event, how long released notes may ring before the melody counts as ended.
    static constexpr std::chrono::milliseconds kReleaseTailLimit{2000};

    LinuxPlayerPlatform();
    explicit LinuxPlayerPlatform(Options options);
    ~LinuxPlayerPlatform() override;
    LinuxPlayerPlatform(const LinuxPlayerPlatform&) = delete;
    LinuxPlayerPlatform& operator=(const LinuxPlayerPlatform&) = delete;

    // Starts loading the synthesizer and the SoundFont on a worker thread, so that the first play
    // does not wait for it. Does nothing when they are loaded or loading.
    void StartLoading();

    std::string PlatformVersion() override;
    // Replaces the playback in progress with the file, played live through FluidSynth's audio
    // driver. Returns once the sound has started, or the error message: unreadable or not MIDI,
    // no SoundFont, no audio output.
    std::optional<std::string> Play(const std::string& utf8Path) override;
    std::optional<std::string> CurrentPath() override;
    std::string CommandLine() override;
    std::optional<std::string> CreateGuidText() override;

    // Renders the file into a WAV file instead of the sound card: FluidSynth's file renderer, the
    // player timed by samples, so far faster than real time. Ends the playback in progress first,
    // returns when the file is complete (written beside its final name, then renamed into place),
    // or the error message.
    std::optional<std::string> RenderToWav(const std::string& midiPath, const std::string& wavPath) override;

    // Whether a live playback is sounding: its events are not all played yet, or its last notes
    // are still ringing (at most kReleaseTailLimit). An ended playback is released here.
    bool IsPlaying();
    // Waits until the playback has ended or `limit` has passed; true when it has ended.
    bool WaitUntilStopped(std::chrono::milliseconds limit);
    // "playstate": whether the melody still sounds after waiting up to `limit` for its end.
    std::optional<bool> WaitWhilePlaying(std::chrono::milliseconds limit) override;
    // Ends the playback in progress at once.
    void Stop();

    // What was loaded, once it was: for diagnostics and the figures.
    std::optional<double> SoundFontLoadSeconds() const;
    std::optional<std::filesystem::path> SoundFontPath() const;

private:
    struct Engine;
    struct Playback;
    struct Loaded;

    // Makes the settings and the synthesizer and loads the SoundFont; on any thread.
    static std::unique_ptr<Loaded> LoadEngine(SoundFontChoice choice,
                                              std::vector<std::pair<std::string, std::string>> settings);
    Engine* EnsureEngine(std::string& error);
    // Makes the player for `midi` and lets it read the file (one sample rendered): nullptr with
    // `error` set when FluidSynth cannot read it.
    Playback* StartPlayback(Engine& engine, std::vector<std::uint8_t> midi, const std::string& path,
                            std::string& error);

    Options options_;
    std::unique_ptr<Engine> engine_;
    std::future<std::unique_ptr<Loaded>> loading_;
    std::unique_ptr<Playback> playback_;
};

}  // namespace lyrabox_plugin
