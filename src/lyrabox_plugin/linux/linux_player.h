// The Linux side of the player protocol: MIDI playback through FluidSynth with a General MIDI
// SoundFont, WAV rendering on a worker thread, and the system queries behind the other methods.
//
// Threading: every member is called on the host's UI thread. FluidSynth's audio driver pulls
// samples on its own thread while a playback runs; the UI thread touches the synthesizer only
// through FluidSynth's thread-safe calls, and deletes the driver (which joins its thread) before it
// replaces or ends a playback. A WAV render runs on a worker thread that owns the synthesizer while
// it runs: every member but Position() first ends it (cancelling, and joining the thread), so the
// two threads never use the synthesizer, the player or the loading state at once. The synthesizer
// and its SoundFont may be loaded on another worker (StartLoading); the first use waits for it.
// Ownership: the platform owns the synthesizer, the SoundFont, the player, the audio driver and the
// render thread, and frees them (render and driver first) when it is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lyrabox_plugin/linux/linux_system.h"
#include "lyrabox_plugin/player_method_handler.h"
#include "lyrabox_plugin/player_state.h"

namespace sonvaro::lyrabox_plugin {

class LinuxPlayerPlatform : public PlayerPlatform {
public:
    struct Options {
        // Tried in order when SONVARO_SOUNDFONT is not set (or not honoured).
        std::vector<std::filesystem::path> soundFonts = DebianSoundFonts();
        // SONVARO_SOUNDFONT, and SONVARO_AUDIO_DRIVER / SONVARO_AUDIO_FILE (FluidSynth's
        // audio.driver and audio.file.name, applied after `settings`).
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
    // Starts loading, and answers a held "print" at each event of the host's window.
    void AttachToHost(sonvaro::channel::PluginRegistrar& registrar) override;

    std::string PlatformVersion() override;
    // Replaces the playback in progress (and ends a render) with the file, played live through
    // FluidSynth's audio driver from options.startTick, at the speed and with the loop setting
    // asked for. Returns once the sound has started, or the failure with its reason: missing,
    // unreadable or not MIDI, no SoundFont, no audio output.
    std::optional<PlayFailure> Play(const std::string& utf8Path, const PlayOptions& options) override;
    // Silences every voice (the audio driver renders the silence before it closes), ends the
    // playback and cancels a render.
    void Stop() override;
    // The live playback's tick (FluidSynth's player), or the render's progress.
    PlayerPosition Position() override;
    std::optional<std::string> SetSpeed(int percent) override;
    // With a passage, the loop goes back to its start; else FluidSynth loops the whole file.
    void SetLoop(bool loop) override;
    // FluidSynth's player stopped where it is (its notes silenced), the audio driver kept: the
    // device stays open and a resume continues on the next block.
    std::optional<PlayFailure> Pause() override;
    std::optional<PlayFailure> Resume() override;
    // FluidSynth's seek into the passage, taken on the next block; while paused, where the resume
    // starts.
    std::optional<PlayFailure> Seek(std::int64_t tick) override;
    std::optional<std::string> CurrentPath() override;
    std::string CommandLine() override;
    std::optional<std::string> CreateGuidText() override;

    // Renders the file into a WAV file instead of the sound card on a worker thread: FluidSynth's
    // file renderer, the player timed by samples, so far faster than real time. Ends the playback
    // in progress first. The file is written beside its final name and renamed into place when
    // complete; a failed or cancelled render leaves nothing. A render whose audio would not fit a
    // WAV file (kMaxWavDataBytes) is refused before it starts, its length in the message.
    void StartRender(const RenderRequest& request, RenderDone done) override;
    // Waits for the render in progress to end (its `done` has run by then); for hosts that end.
    void WaitForRender();

    // Whether a live playback is sounding: its events are not all played yet, or its last notes
    // are still ringing (at most kReleaseTailLimit). An ended playback is released here.
    bool IsPlaying();
    // Waits until the playback has ended or `limit` has passed; true when it has ended. For tests
    // and figures: the protocol never waits.
    bool WaitUntilStopped(std::chrono::milliseconds limit);

    // The largest audio data a WAV file can describe: its sizes are 32-bit, the RIFF size counting
    // 36 bytes of header besides the data.
    static constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36;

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
    // `why`, when given, receives the protocol's word for a failure (no-soundfont), if any.
    Engine* EnsureEngine(std::string& error, std::string* why = nullptr);
    // What a playback covers: where it starts, the passage it keeps to (the whole file when
    // unset) and how often it plays a looped one (-1: until stopped).
    struct Span {
        std::int64_t startTick = 0;
        std::optional<std::int64_t> fromTick;
        std::optional<std::int64_t> toTick;
        bool loop = false;
        int passes = -1;
    };
    // Makes the player for `midi`, seeks to the span's start and lets it read the file (one
    // sample rendered): nullptr with `error` set when FluidSynth cannot read it.
    static std::unique_ptr<Playback> StartPlayback(Engine& engine, const std::vector<std::uint8_t>& midi,
                                                   const MidiTiming& timing, const std::string& path,
                                                   const Span& span, int speedPercent, std::string& error);
    // FluidSynth's tick callback: notes when a seek has been taken, and keeps a passage (loops
    // or ends it at its end).
    static int KeepToPassage(void* data, int tick);
    // The render's work, on its thread; returns the failure, if any.
    std::optional<PlayerFailure> Render(const RenderRequest& request);
    // Ends the render in progress: cancels it and joins its thread.
    void EndRender();
    // Ends the live playback, silencing it first.
    void EndPlayback();
    // With FluidSynth's "file" audio driver, the refusal when the file it plays into is `input`
    // (the sound would overwrite the melody).
    static std::optional<PlayFailure> OpenAudioFile(Engine& engine, Playback& playback,
                                                    const std::string& input);
    // Where the live playback is in the state machine (player_state.h); an ended one is released.
    PlayState State();

    Options options_;
    std::unique_ptr<Engine> engine_;
    std::future<std::unique_ptr<Loaded>> loading_;
    std::unique_ptr<Playback> playback_;
    // Where the last playback came to its end by itself, and its file's length: an ended
    // playback tells them until the next play or stop.
    struct EndedAt {
        std::int64_t tick = 0;
        std::int64_t endTick = 0;
    };
    std::optional<EndedAt> ended_;
    std::atomic<int> speedPercent_{100};
    std::atomic<bool> loop_{false};

    // The render in progress, if any; its figures are read by Position() on the UI thread.
    std::thread renderThread_;
    std::atomic<bool> renderCancel_{false};
    std::atomic<bool> rendering_{false};
    std::atomic<std::int64_t> renderTick_{0};
    std::atomic<std::int64_t> renderEndTick_{0};
};

}  // namespace sonvaro::lyrabox_plugin
