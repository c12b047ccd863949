#include "lyrabox_plugin/linux/linux_player.h"

#include <fluidsynth.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace lyrabox_plugin {

namespace {

using Clock = std::chrono::steady_clock;

// FluidSynth renders in blocks of this many samples, whatever its callers ask for.
constexpr int kFluidBlockSamples = 64;

// FluidSynth reports failures only through its log. While a CapturedLog lives, the errors that
// FluidSynth logs on this thread are kept in it for the reply instead of going to standard error;
// errors of other threads (the audio driver's) still go to standard error.
thread_local std::string* tCapturedLog = nullptr;

void RouteFluidLog(int level, const char* message, void* data) {
    if (tCapturedLog != nullptr) {
        if (!tCapturedLog->empty()) *tCapturedLog += "; ";
        *tCapturedLog += message;
        return;
    }
    fluid_default_log_function(level, message, data);
}

void InstallLogRouting() {
    static std::once_flag once;
    std::call_once(once, [] {
        fluid_set_log_function(FLUID_PANIC, RouteFluidLog, nullptr);
        fluid_set_log_function(FLUID_ERR, RouteFluidLog, nullptr);
    });
}

class CapturedLog {
public:
    CapturedLog() : previous_(tCapturedLog) { tCapturedLog = &text_; }
    ~CapturedLog() { tCapturedLog = previous_; }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::string* previous_;
};

std::string WithDetail(std::string message, const std::string& detail) {
    if (!detail.empty()) message += " (" + detail + ")";
    return message;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string StringSetting(fluid_settings_t* settings, const char* name) {
    char* value = nullptr;
    if (fluid_settings_dupstr(settings, name, &value) != FLUID_OK || value == nullptr) return std::string();
    std::string text = value;
    fluid_free(value);
    return text;
}

// Restores a string setting on scope exit: rendering borrows the file settings that FluidSynth's
// "file" audio driver also reads.
class BorrowedSetting {
public:
    BorrowedSetting(fluid_settings_t* settings, const char* name, const std::string& value)
        : settings_(settings), name_(name), previous_(StringSetting(settings, name)) {
        ok_ = fluid_settings_setstr(settings_, name_, value.c_str()) == FLUID_OK;
    }
    ~BorrowedSetting() { fluid_settings_setstr(settings_, name_, previous_.c_str()); }
    BorrowedSetting(const BorrowedSetting&) = delete;
    BorrowedSetting& operator=(const BorrowedSetting&) = delete;
    bool ok() const { return ok_; }

private:
    fluid_settings_t* settings_;
    const char* name_;
    std::string previous_;
    bool ok_ = false;
};

}  // namespace

struct LinuxPlayerPlatform::Engine {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    std::filesystem::path soundFont;
    double loadSeconds = 0;

    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() {
        if (synth != nullptr) delete_fluid_synth(synth);
        if (settings != nullptr) delete_fluid_settings(settings);
    }
};

struct LinuxPlayerPlatform::Loaded {
    std::unique_ptr<Engine> engine;
    std::string error;
};

struct LinuxPlayerPlatform::Playback {
    explicit Playback(fluid_synth_t* s) : synth(s) {}
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;
    ~Playback() {
        // The driver first: deleting it joins the audio thread, after which nothing else renders.
        if (driver != nullptr) delete_fluid_audio_driver(driver);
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
    std::vector<std::uint8_t> midi;  // the player reads from it while it plays
    fluid_player_t* player = nullptr;
    fluid_audio_driver_t* driver = nullptr;
    std::optional<Clock::time_point> lastEventAt;
};

LinuxPlayerPlatform::LinuxPlayerPlatform() : LinuxPlayerPlatform(Options()) {}

LinuxPlayerPlatform::LinuxPlayerPlatform(Options options) : options_(std::move(options)) {
    InstallLogRouting();
}

LinuxPlayerPlatform::~LinuxPlayerPlatform() {
    Stop();
    if (loading_.valid()) loading_.wait();
}

namespace {

SoundFontChoice ChooseFor(const LinuxPlayerPlatform::Options& options) {
    return ChooseSoundFont(options.honourEnvironment ? std::getenv("SONVARO_SOUNDFONT") : nullptr,
                           options.soundFonts);
}

}  // namespace

std::unique_ptr<LinuxPlayerPlatform::Loaded> LinuxPlayerPlatform::LoadEngine(
    SoundFontChoice choice, std::vector<std::pair<std::string, std::string>> settings) {
    auto loaded = std::make_unique<Loaded>();
    if (choice.path.empty()) {
        loaded->error = choice.error;
        return loaded;
    }
    CapturedLog log;
    auto engine = std::make_unique<Engine>();
    engine->settings = new_fluid_settings();
    if (engine->settings == nullptr) {
        loaded->error = WithDetail("FluidSynth cannot make its settings", log.text());
        return loaded;
    }
    for (const auto& [name, value] : settings) {
        int status = FLUID_FAILED;
        switch (fluid_settings_get_type(engine->settings, name.c_str())) {
        case FLUID_STR_TYPE:
            status = fluid_settings_setstr(engine->settings, name.c_str(), value.c_str());
            break;
        case FLUID_INT_TYPE:
            status = fluid_settings_setint(engine->settings, name.c_str(), std::atoi(value.c_str()));
            break;
        case FLUID_NUM_TYPE:
            status = fluid_settings_setnum(engine->settings, name.c_str(), std::atof(value.c_str()));
            break;
        default:
            break;
        }
        if (status != FLUID_OK) {
            loaded->error = "FluidSynth refuses the setting " + name + "=" + value;
            return loaded;
        }
    }
    engine->synth = new_fluid_synth(engine->settings);
    if (engine->synth == nullptr) {
        loaded->error = WithDetail("FluidSynth cannot make a synthesizer", log.text());
        return loaded;
    }
    const auto start = Clock::now();
    if (fluid_synth_sfload(engine->synth, choice.path.c_str(), 1) == FLUID_FAILED) {
        std::string what = "the SoundFont " + Quoted(choice.path.string());
        if (choice.fromEnvironment) what += " named by SONVARO_SOUNDFONT";
        loaded->error = WithDetail(what + " cannot be loaded", log.text());
        return loaded;
    }
    engine->loadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    engine->soundFont = choice.path;
    loaded->engine = std::move(engine);
    return loaded;
}

void LinuxPlayerPlatform::StartLoading() {
    if (engine_ || loading_.valid()) return;
    try {
        loading_ = std::async(std::launch::async, LoadEngine, ChooseFor(options_), options_.settings);
    } catch (const std::system_error&) {
        // No thread to spare: the first play loads instead.
    }
}

LinuxPlayerPlatform::Engine* LinuxPlayerPlatform::EnsureEngine(std::string& error) {
    if (engine_) return engine_.get();
    std::unique_ptr<Loaded> loaded =
        loading_.valid() ? loading_.get() : LoadEngine(ChooseFor(options_), options_.settings);
    if (!loaded->engine) {
        // A failure is not kept: the next play looks again, the user may have installed a font.
        error = loaded->error;
        return nullptr;
    }
    engine_ = std::move(loaded->engine);
    return engine_.get();
}

LinuxPlayerPlatform::Playback* LinuxPlayerPlatform::StartPlayback(Engine& engine,
                                                                   std::vector<std::uint8_t> midi,
                                                                   const std::string& path,
                                                                   std::string& error) {
    CapturedLog log;
    auto playback = std::make_unique<Playback>(engine.synth);
    playback->midi = std::move(midi);
    playback->player = new_fluid_player(engine.synth);
    if (playback->player == nullptr) {
        error = WithDetail("FluidSynth cannot make a MIDI player", log.text());
        return nullptr;
    }
    if (fluid_player_add_mem(playback->player, playback->midi.data(), playback->midi.size()) != FLUID_OK ||
        fluid_player_play(playback->player) != FLUID_OK) {
        error = WithDetail("FluidSynth cannot play " + Quoted(path), log.text());
        return nullptr;
    }
    // The player reads its file when the synthesizer starts rendering its next block. Take samples
    // one by one here, on this thread, until that has happened, so that a file FluidSynth cannot
    // read becomes an error reply rather than silence on the audio thread. What is taken is what
    // remained of the last block rendered before (the silenced end of the previous melody), plus
    // one sample; the rest of the new block still reaches the output.
    fluid_player_t* player = playback->player;
    for (int sample = 0; sample <= kFluidBlockSamples; ++sample) {
        if (fluid_player_get_status(player) != FLUID_PLAYER_PLAYING || fluid_player_get_total_ticks(player) > 0) {
            break;
        }
        float left = 0;
        float right = 0;
        fluid_synth_write_float(engine.synth, 1, &left, 0, 1, &right, 0, 1);
    }
    if (fluid_player_get_status(player) == FLUID_PLAYER_DONE && !log.text().empty()) {
        error = Quoted(path) + " is not a MIDI file that FluidSynth can read (" + log.text() + ")";
        return nullptr;
    }
    playback_ = std::move(playback);
    return playback_.get();
}

std::string LinuxPlayerPlatform::PlatformVersion() { return LinuxPlatformVersion(); }

std::optional<std::string> LinuxPlayerPlatform::Play(const std::string& utf8Path) {
    // The new request replaces the melody in progress even when it fails: the user asked for
    // something else, and the old one must not go on as if nothing had been asked.
    Stop();
    std::string error;
    auto midi = ReadMidiFile(utf8Path, error);
    if (!midi) return error;
    Engine* engine = EnsureEngine(error);
    if (engine == nullptr) return error;
    Playback* playback = StartPlayback(*engine, std::move(*midi), utf8Path, error);
    if (playback == nullptr) return error;

    CapturedLog log;
    playback->driver = new_fluid_audio_driver(engine->settings, engine->synth);
    if (playback->driver == nullptr) {
        Stop();
        // FluidSynth tries only the driver it is set to; there is no silent fallback.
        return WithDetail("no audio output: FluidSynth's " +
                              Quoted(StringSetting(engine->settings, "audio.driver")) +
                              " audio driver cannot start",
                          log.text());
    }
    return std::nullopt;
}

std::optional<std::string> LinuxPlayerPlatform::RenderToWav(const std::string& midiPath,
                                                            const std::string& wavPath) {
    Stop();  // the renderer and a live driver must never pull the same synthesizer
    if (wavPath.empty()) return "the WAV file has no name";
    std::string error;
    auto midi = ReadMidiFile(midiPath, error);
    if (!midi) return error;
    Engine* engine = EnsureEngine(error);
    if (engine == nullptr) return error;

    // Rendered beside its final name and renamed into place, so a failed or interrupted rendering
    // never leaves a cut-off file under that name.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path target = wavPath;
    std::filesystem::path partial = target;
    partial.replace_filename("." + target.filename().string() + "." + std::to_string(getpid()) + "." +
                             std::to_string(counter++) + ".partial");

    {
        BorrowedSetting fileName(engine->settings, "audio.file.name", partial.string());
        BorrowedSetting fileType(engine->settings, "audio.file.type", "wav");
        if (!fileName.ok() || !fileType.ok()) return "FluidSynth cannot render WAV files";

        Playback* playback = StartPlayback(*engine, std::move(*midi), midiPath, error);
        if (playback == nullptr) return error;

        CapturedLog log;
        fluid_file_renderer_t* renderer = new_fluid_file_renderer(engine->synth);
        if (renderer == nullptr) {
            Stop();
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return WithDetail("cannot write " + Quoted(wavPath), log.text());
        }
        double sampleRate = 44100;
        fluid_settings_getnum(engine->settings, "synth.sample-rate", &sampleRate);
        int period = 64;
        fluid_settings_getint(engine->settings, "audio.period-size", &period);
        const auto tailLimit = static_cast<long long>(
            sampleRate * std::chrono::duration<double>(kReleaseTailLimit).count());
        long long tail = 0;
        while (true) {
            if (fluid_file_renderer_process_block(renderer) != FLUID_OK) {
                error = WithDetail("cannot write " + Quoted(wavPath), log.text());
                break;
            }
            fluid_player_t* player = playback->player;
            if (fluid_player_get_status(player) != FLUID_PLAYER_PLAYING) break;
            // FluidSynth's player lingers for a grace time after the last event; the melody ends
            // once its last notes have died away.
            if (fluid_player_get_current_tick(player) >= fluid_player_get_total_ticks(player)) {
                if (fluid_synth_get_active_voice_count(engine->synth) == 0 || tail >= tailLimit) break;
                tail += period;
            }
        }
        delete_fluid_file_renderer(renderer);  // completes the file's header
        Stop();
    }
    std::error_code code;
    if (error.empty()) {
        std::filesystem::rename(partial, target, code);
        if (code) error = "cannot write " + Quoted(wavPath) + ": " + code.message();
    }
    if (!error.empty()) {
        std::filesystem::remove(partial, code);
        return error;
    }
    return std::nullopt;
}

bool LinuxPlayerPlatform::IsPlaying() {
    if (!playback_ || playback_->driver == nullptr) return false;
    fluid_player_t* player = playback_->player;
    bool ended = fluid_player_get_status(player) != FLUID_PLAYER_PLAYING;
    if (!ended && fluid_player_get_current_tick(player) >= fluid_player_get_total_ticks(player)) {
        const auto now = Clock::now();
        if (!playback_->lastEventAt) playback_->lastEventAt = now;
        ended = fluid_synth_get_active_voice_count(playback_->synth) == 0 ||
                now - *playback_->lastEventAt >= kReleaseTailLimit;
    }
    if (ended) Stop();  // releases the audio device
    return !ended;
}

bool LinuxPlayerPlatform::WaitUntilStopped(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (IsPlaying()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<bool> LinuxPlayerPlatform::WaitWhilePlaying(std::chrono::milliseconds limit) {
    return limit.count() > 0 ? !WaitUntilStopped(limit) : IsPlaying();
}

void LinuxPlayerPlatform::Stop() { playback_.reset(); }

std::optional<std::string> LinuxPlayerPlatform::CurrentPath() { return LinuxCurrentPath(); }

std::string LinuxPlayerPlatform::CommandLine() { return LinuxCommandLine(); }

std::optional<std::string> LinuxPlayerPlatform::CreateGuidText() { return lyrabox_plugin::CreateGuidText(); }

std::optional<double> LinuxPlayerPlatform::SoundFontLoadSeconds() const {
    if (!engine_) return std::nullopt;
    return engine_->loadSeconds;
}

std::optional<std::filesystem::path> LinuxPlayerPlatform::SoundFontPath() const {
    if (!engine_) return std::nullopt;
    return engine_->soundFont;
}

}  // namespace lyrabox_plugin
