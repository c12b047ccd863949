// What the Linux player's live playback (linux_player.cpp) and its renderer (linux_renderer.cpp)
// share: FluidSynth's synthesizer with its SoundFont, one playback of a file on it, and the
// capture of FluidSynth's log for the reply. Private to the player: no other unit includes it.
#pragma once

#include <fluidsynth.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "io/output_file.h"
#include "lyrabox_plugin/linux/linux_player.h"

namespace sonvaro::lyrabox_plugin {

using Clock = std::chrono::steady_clock;

// FluidSynth renders in blocks of this many samples, whatever its callers ask for.
inline constexpr int kFluidBlockSamples = 64;
// The synthesizer's gain: a typical melody peaks near -3 dBFS (bench/RESULTS.md).
inline constexpr double kSynthGain = 4.0;
// The note the template notation keeps for rests, and the channel whose notes are drums.
inline constexpr int kRestNote = 12;
inline constexpr int kPercussionChannel = 9;

// Routes FluidSynth's log and quiets the ALSA library's (once per process).
void InstallLogRouting();

// FluidSynth reports failures only through its log. While a CapturedLog lives, the errors that
// FluidSynth logs on this thread are kept in it for the reply instead of going to standard error;
// errors of other threads (the audio driver's) still go to standard error. FluidSynth's warnings
// never reach standard error as lines of their own: on this thread they are kept apart (they do
// not make a failure), on the others dropped.
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    const std::string& text() const { return text_; }
    const std::string& warnings() const { return warnings_; }
    void Add(int level, const char* message);

private:
    std::string text_;
    std::string warnings_;
    CapturedLog* previous_;
};

std::string WithDetail(std::string message, const std::string& detail);
std::string Quoted(const std::string& text);
// A path no file can have: the system would read the name only up to the NUL.
bool HoldsNul(const std::string& path);
// The protocol's word for a file that ReadMidiFile refused, found by looking at the file again.
const char* ReadFailureReason(const std::string& path);
std::string StringSetting(fluid_settings_t* settings, const char* name);

struct LinuxPlayerPlatform::Engine {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    std::filesystem::path soundFont;
    double loadSeconds = 0;
    // With FluidSynth's "file" audio driver: the file it is set to play into.
    std::string audioFile;
    std::string audioFileType;  // as set before a playback chose one by the file's name

    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() {
        if (synth != nullptr) delete_fluid_synth(synth);
        if (settings != nullptr) delete_fluid_settings(settings);
    }
    double sampleRate() const {
        double rate = 44100;
        fluid_settings_getnum(settings, "synth.sample-rate", &rate);
        return rate;
    }
    // The time one block of the synthesizer covers: its player moves on once a block.
    double blockSeconds() const { return kFluidBlockSamples / sampleRate(); }
};

struct LinuxPlayerPlatform::Loaded {
    std::unique_ptr<Engine> engine;
    std::string error;
    const char* reason = "";  // no-soundfont, or empty for FluidSynth's own failures
};

struct LinuxPlayerPlatform::Playback {
    explicit Playback(fluid_synth_t* s) : synth(s) {}
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;
    ~Playback() {
        // The driver first: deleting it joins the audio thread, after which nothing else renders.
        // FluidSynth's file driver completes its file as it goes (the WAV header's sizes), which
        // is then put in place.
        // Without a driver nothing was played into it: the old file stays (the optional's
        // destructor removes the temporary).
        if (driver != nullptr) delete_fluid_audio_driver(driver);
        if (driver != nullptr && audioFile) {
            try {
                audioFile->commit();
            } catch (const std::filesystem::filesystem_error& e) {
                // The playback is over and nobody waits for a reply: the console is told, and
                // the file keeps what it had.
                std::cerr << "cannot write the audio file \"" << audioFile->target().string()
                          << "\": " << e.code().message() << '\n';
            }
        }
        if (player != nullptr) {
            fluid_player_stop(player);
            delete_fluid_player(player);
        }
        // The next melody must not start over the ringing notes of this one. FluidSynth applies
        // both requests when it renders its next block, and a reset that follows the silencing
        // there brings the released notes back: so reset, silence, and render one block to
        // nowhere (all it holds is the end of this melody) before anything else can reset.
        fluid_synth_system_reset(synth);
        fluid_synth_all_sounds_off(synth, -1);
        float left[kFluidBlockSamples];
        float right[kFluidBlockSamples];
        fluid_synth_write_float(synth, kFluidBlockSamples, left, 0, 1, right, 0, 1);
    }

    fluid_synth_t* synth;
    fluid_player_t* player = nullptr;
    fluid_audio_driver_t* driver = nullptr;
    // FluidSynth's file driver plays into this file's temporary name; the file is put in place
    // when the playback ends (stopped, ended, or the program interrupted), never half-written
    // under its name.
    std::optional<sonvaro::OutputFile> audioFile;
    bool loop = false;
    std::optional<Clock::time_point> lastEventAt;
    // The file's length, read by MidiTiming (FluidSynth's own count is a C int).
    std::int64_t endTick = 0;

    // A passage [rangeFrom, rangeTo), kept by KeepToPassage on the thread that renders.
    bool ranged = false;
    std::int64_t rangeFrom = 0;
    std::int64_t rangeTo = 0;
    std::atomic<bool> rangeLoop{false};
    std::atomic<int> passesLeft{-1};  // -1: until stopped
    int division = 400;
    double blockMs = 1000.0 * kFluidBlockSamples / 44100.0;

    // A seek FluidSynth has not taken yet (it does on the next block): until then its player still
    // tells the old tick, and Position() tells this one. -1: none.
    std::atomic<std::int64_t> pendingSeek{-1};

    // Held by Pause(): FluidSynth's player is stopped where it was, the driver plays silence.
    bool paused = false;
    std::int64_t pausedTick = 0;
};

}  // namespace sonvaro::lyrabox_plugin
