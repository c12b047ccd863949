#include "lyrabox_plugin/linux/linux_player.h"

#include "io/output_file.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <fluidsynth.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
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

// The ALSA library prints its own lines to standard error when it finds no sound card (eight of
// them before FluidSynth's one failure); FluidSynth's message says what the user needs to know.
void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

void InstallLogRouting() {
    static std::once_flag once;
    std::call_once(once, [] {
        fluid_set_log_function(FLUID_PANIC, RouteFluidLog, nullptr);
        fluid_set_log_function(FLUID_ERR, RouteFluidLog, nullptr);
        snd_lib_error_set_handler(IgnoreAlsaMessage);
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

// The protocol's word for a file that ReadMidiFile refused, found by looking at the file again.
const char* ReadFailureReason(const std::string& path) {
    std::error_code code;
    const auto status = std::filesystem::status(path, code);
    if (status.type() == std::filesystem::file_type::not_found) return reason::kMissingFile;
    if (code) return reason::kUnreadableFile;
    if (!std::filesystem::is_regular_file(status)) return reason::kNotMidi;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return reason::kUnreadableFile;
    std::fclose(file);
    return reason::kNotMidi;
}

std::string StringSetting(fluid_settings_t* settings, const char* name) {
    char* value = nullptr;
    if (fluid_settings_dupstr(settings, name, &value) != FLUID_OK || value == nullptr) return std::string();
    std::string text = value;
    fluid_free(value);
    return text;
}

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
    fluid_player_t* player = nullptr;
    fluid_audio_driver_t* driver = nullptr;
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

// FluidSynth's tick callback, on the thread that renders, after the events up to `tick` went
// out. The next block sends every event up to its own tick at once, so the turn is taken one
// block early: a seek asked for now is taken at the start of the next block, before any note at
// the passage's end or after it is sent, and the passage's first notes sound on that block.
int LinuxPlayerPlatform::KeepToPassage(void* data, int tick) {
    auto* playback = static_cast<Playback*>(data);
    // A seek is taken at the start of a block, which then ends exactly at its tick.
    if (playback->pendingSeek.load() == tick) playback->pendingSeek = -1;
    if (!playback->ranged) return FLUID_OK;
    const int microsPerQuarter = fluid_player_get_midi_tempo(playback->player);
    const double ticksPerMs = microsPerQuarter > 0 ? playback->division * 1000.0 / microsPerQuarter : 0.0;
    // One block ahead, and one millisecond more: the player counts its time in whole milliseconds.
    const double ahead = std::max(1.0, ticksPerMs * (playback->blockMs + 1.0));
    if (static_cast<double>(tick) + ahead < static_cast<double>(playback->rangeTo)) return FLUID_OK;
    const int passes = playback->passesLeft.load();
    if (playback->rangeLoop && passes != 1) {
        if (fluid_player_seek(playback->player, static_cast<int>(playback->rangeFrom)) == FLUID_OK &&
            passes > 1) {
            playback->passesLeft = passes - 1;
        }
    } else if (fluid_player_get_status(playback->player) == FLUID_PLAYER_PLAYING) {
        fluid_player_stop(playback->player);
    }
    return FLUID_OK;
}

LinuxPlayerPlatform::LinuxPlayerPlatform() : LinuxPlayerPlatform(Options()) {}

LinuxPlayerPlatform::LinuxPlayerPlatform(Options options) : options_(std::move(options)) {
    InstallLogRouting();
    if (options_.honourEnvironment) {
        // The user's choice of FluidSynth audio driver (e.g. "pulseaudio", or "file" with
        // SONVARO_AUDIO_FILE naming the WAV file to play into, for a machine without a sound card).
        const char* driver = std::getenv("SONVARO_AUDIO_DRIVER");
        if (driver != nullptr && *driver != '\0') options_.settings.emplace_back("audio.driver", driver);
        const char* file = std::getenv("SONVARO_AUDIO_FILE");
        if (file != nullptr && *file != '\0') options_.settings.emplace_back("audio.file.name", file);
    }
}

LinuxPlayerPlatform::~LinuxPlayerPlatform() {
    EndRender();
    EndPlayback();
    if (loading_.valid()) loading_.wait();
}

namespace {

SoundFontChoice ChooseFor(const LinuxPlayerPlatform::Options& options) {
    return ChooseSoundFont(options.honourEnvironment ? std::getenv("SONVARO_SOUNDFONT") : nullptr,
                           options.soundFonts);
}

}  // namespace

std::unique_ptr<LinuxPlayerPlatform::Loaded>
LinuxPlayerPlatform::LoadEngine(SoundFontChoice choice,
                                std::vector<std::pair<std::string, std::string>> settings) {
    auto loaded = std::make_unique<Loaded>();
    if (choice.path.empty()) {
        loaded->error = choice.error;
        loaded->reason = reason::kNoSoundFont;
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
        default: break;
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
        loaded->reason = reason::kNoSoundFont;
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

void LinuxPlayerPlatform::AttachToHost(sonvaro::channel::PluginRegistrar& registrar) {
    // Loading the SoundFont takes a noticeable moment; by the user's first "play" it is done.
    StartLoading();
    // No window procedure to take over here: the host tells us of its window's events instead,
    // and the next one answers a held "print".
    registrar.AddWindowEventHook([](std::uint32_t) {
        try {
            AnswerPendingPrint();
        } catch (...) {
            // A failed reply must not disturb the host's event handling.
        }
    });
}

std::unique_ptr<PlayerPlatform> MakePlayerPlatform() { return std::make_unique<LinuxPlayerPlatform>(); }

LinuxPlayerPlatform::Engine* LinuxPlayerPlatform::EnsureEngine(std::string& error, std::string* why) {
    if (engine_) return engine_.get();
    std::unique_ptr<Loaded> loaded =
        loading_.valid() ? loading_.get() : LoadEngine(ChooseFor(options_), options_.settings);
    if (!loaded->engine) {
        // A failure is not kept: the next play looks again, the user may have installed a font.
        error = loaded->error;
        if (why != nullptr) *why = loaded->reason;
        return nullptr;
    }
    engine_ = std::move(loaded->engine);
    return engine_.get();
}

std::unique_ptr<LinuxPlayerPlatform::Playback>
LinuxPlayerPlatform::StartPlayback(Engine& engine, const std::vector<std::uint8_t>& midi,
                                   const MidiTiming& timing, const std::string& path, const Span& span,
                                   int speedPercent, std::string& error) {
    CapturedLog log;
    auto playback = std::make_unique<Playback>(engine.synth);
    playback->player = new_fluid_player(engine.synth);
    if (playback->player == nullptr) {
        error = WithDetail("FluidSynth cannot make a MIDI player", log.text());
        return nullptr;
    }
    fluid_player_t* player = playback->player;
    // FluidSynth copies the file's bytes; the caller's copy may go after this.
    if (fluid_player_add_mem(player, midi.data(), midi.size()) != FLUID_OK) {
        error = WithDetail("FluidSynth cannot play " + Quoted(path), log.text());
        return nullptr;
    }
    playback->loop = span.loop;
    playback->endTick = timing.endTick();
    playback->ranged = span.fromTick || span.toTick || span.passes > 0;
    if (playback->ranged) {
        // The passage is kept by the tick callback; FluidSynth's own loop would restart the file.
        playback->rangeFrom = std::min(span.fromTick.value_or(0), timing.endTick());
        playback->rangeTo = std::min(span.toTick.value_or(timing.endTick()), timing.endTick());
        playback->rangeLoop = span.loop;
        playback->passesLeft = span.passes;
        playback->division = timing.ticksPerQuarter() > 0 ? timing.ticksPerQuarter() : 400;
        double sampleRate = 44100;
        fluid_settings_getnum(engine.settings, "synth.sample-rate", &sampleRate);
        playback->blockMs = 1000.0 * kFluidBlockSamples / sampleRate;
    }
    fluid_player_set_tick_callback(player, &LinuxPlayerPlatform::KeepToPassage, playback.get());
    // Played once while the file is read: FluidSynth's player told to loop reads a file it cannot
    // read again and again, for ever, on the thread that renders. The loop is set once it is read.
    // (FluidSynth counts the passes left: the reading takes this one.)
    fluid_player_set_loop(player, 1);
    fluid_player_set_tempo(player, FLUID_PLAYER_TEMPO_INTERNAL, speedPercent / 100.0);
    if (fluid_player_play(player) != FLUID_OK) {
        error = WithDetail("FluidSynth cannot play " + Quoted(path), log.text());
        return nullptr;
    }
    // The player reads its file when the synthesizer starts rendering its next block. Take samples
    // one by one here, on this thread, until that has happened, so that a file FluidSynth cannot
    // read becomes an error reply rather than silence on the audio thread. What is taken is what
    // remained of the last block rendered before (the silenced end of the previous melody), plus
    // one sample; the rest of the new block still reaches the output.
    for (int sample = 0; sample <= kFluidBlockSamples; ++sample) {
        if (fluid_player_get_status(player) != FLUID_PLAYER_PLAYING ||
            fluid_player_get_total_ticks(player) > 0) {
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
    // Some files FluidSynth's reader gives up on without a word; it then holds fewer events than
    // the file, and would play silence (or less than the file) as if all were well.
    if (fluid_player_get_total_ticks(player) < timing.lastSoundTick()) {
        error = WithDetail(Quoted(path) + " is not a MIDI file that FluidSynth can read (it read " +
                               std::to_string(fluid_player_get_total_ticks(player)) + " of its " +
                               std::to_string(timing.lastSoundTick()) + " ticks)",
                           log.text());
        return nullptr;
    }
    fluid_player_set_loop(player, span.loop && !playback->ranged ? -1 : 0);
    // A seek takes effect on the next block; the player sends the events before the tick that
    // are no notes (program changes among them), so the instrument is the one in force there.
    const std::int64_t startTick = span.startTick > 0 ? span.startTick : span.fromTick.value_or(0);
    if (startTick > 0) {
        const auto tick =
            static_cast<int>(std::min<std::int64_t>(startTick, std::numeric_limits<int>::max()));
        if (fluid_player_seek(player, tick) != FLUID_OK) {
            error = WithDetail("FluidSynth cannot start " + Quoted(path) + " at tick " +
                                   std::to_string(startTick),
                               log.text());
            return nullptr;
        }
        playback->pendingSeek = tick;
    }
    return playback;
}

std::string LinuxPlayerPlatform::PlatformVersion() { return LinuxPlatformVersion(); }

std::optional<PlayFailure> LinuxPlayerPlatform::Play(const std::string& utf8Path,
                                                     const PlayOptions& options) {
    // The new request replaces the melody in progress even when it fails: the user asked for
    // something else, and the old one must not go on as if nothing had been asked.
    Stop();
    if (options.speedPercent) speedPercent_ = *options.speedPercent;
    if (options.loop) loop_ = *options.loop;
    std::string error;
    MidiTiming timing;
    auto midi = ReadMidiFile(utf8Path, error, &timing);
    if (!midi) return PlayFailure(error, ReadFailureReason(utf8Path));
    std::string why;
    Engine* engine = EnsureEngine(error, &why);
    if (engine == nullptr) return PlayFailure(error, why);
    if (auto refusal = CheckFluidSynthCanPlay(timing, utf8Path, engine->blockSeconds())) return refusal;
    const Span span{options.startTick, options.fromTick, options.toTick, loop_, -1};
    playback_ = StartPlayback(*engine, *midi, timing, utf8Path, span, speedPercent_, error);
    // The file passed our own check; FluidSynth's reader refused it.
    if (!playback_) return PlayFailure(error, reason::kNotMidi);
    midi.reset();  // FluidSynth holds its own copy

    CapturedLog log;
    playback_->driver = new_fluid_audio_driver(engine->settings, engine->synth);
    if (playback_->driver == nullptr) {
        EndPlayback();
        // FluidSynth tries only the driver it is set to; there is no silent fallback.
        return PlayFailure(WithDetail("no audio output: FluidSynth's " +
                                          Quoted(StringSetting(engine->settings, "audio.driver")) +
                                          " audio driver cannot start",
                                      log.text()),
                           reason::kNoAudioOutput);
    }
    return std::nullopt;
}

void LinuxPlayerPlatform::StartRender(const RenderRequest& request, RenderDone done) {
    Stop();  // the renderer and a live driver must never pull the same synthesizer
    if (request.speedPercent) speedPercent_ = *request.speedPercent;
    renderCancel_ = false;
    renderTick_ = 0;
    renderEndTick_ = 0;
    rendering_ = true;
    try {
        renderThread_ = std::thread([this, request, done = std::move(done)] {
            std::optional<PlayerFailure> failure;
            try {
                failure = Render(request);
            } catch (const std::bad_alloc&) {
                failure =
                    PlayerFailure{"playmusic", "out of memory while rendering " + Quoted(request.wavPath)};
            } catch (const std::exception& exception) {
                failure = PlayerFailure{"playmusic", exception.what()};
            }
            rendering_ = false;
            try {
                done(std::move(failure));
            } catch (...) {
                // The reply could not be delivered; nothing on this thread can tell anyone.
            }
        });
    } catch (const std::system_error& exception) {
        rendering_ = false;
        done(PlayerFailure{"playmusic", std::string("no thread to render on: ") + exception.what()});
    }
}

namespace {

// Seconds of music a render plays at the file's own tempo: from `start` to the end of the file or
// of the passage, and then `passes - 1` more times through the passage.
double MusicSeconds(const MidiTiming& timing, std::int64_t start, const RenderRequest& request, int passes) {
    const std::int64_t end = timing.endTick();
    const std::int64_t from = std::min(request.fromTick.value_or(0), end);
    const std::int64_t to = std::min(request.toTick.value_or(end), end);
    const std::int64_t first = start > 0 ? start : from;
    const double once = std::max(0.0, timing.SecondsAt(to) - timing.SecondsAt(first));
    return once + (passes - 1) * std::max(0.0, timing.SecondsAt(to) - timing.SecondsAt(from));
}

// The 44 bytes before the samples of a 16-bit stereo PCM WAV file of `frames` frames.
std::array<std::uint8_t, 44> WavHeader(std::uint32_t rate, std::uint64_t frames) {
    std::array<std::uint8_t, 44> header{};
    std::size_t at = 0;
    const auto text = [&](const char* four) {
        for (int i = 0; i < 4; ++i) header[at++] = static_cast<std::uint8_t>(four[i]);
    };
    const auto little = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) header[at++] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const auto dataBytes = static_cast<std::uint32_t>(frames * 4);
    text("RIFF");
    little(36 + dataBytes, 4);
    text("WAVE");
    text("fmt ");
    little(16, 4);
    little(1, 2);  // PCM
    little(2, 2);  // channels
    little(rate, 4);
    little(rate * 4, 4);  // bytes per second
    little(4, 2);         // bytes per frame
    little(16, 2);        // bits per sample
    text("data");
    little(dataBytes, 4);
    return header;
}

// A FIFO opens for writing only once a reader has it open. The wait happens here, where a stop
// ends it, instead of in the open of OutputFile, which nothing interrupts. False when stopped.
bool WaitForAReader(const std::string& path, const std::atomic<bool>& cancel) {
    std::error_code code;
    if (std::filesystem::status(path, code).type() != std::filesystem::file_type::fifo) return true;
    while (!cancel) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (errno != ENXIO) return true;  // OutputFile tells what else is wrong
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

std::optional<PlayerFailure> LinuxPlayerPlatform::Render(const RenderRequest& request) {
    const auto fail = [](std::string message, std::string why = std::string()) {
        return PlayerFailure{"playmusic", std::move(message), std::move(why)};
    };
    const auto cancelled = [] { return PlayerFailure{"cancelled", "the rendering was stopped", ""}; };
    const std::string& wavPath = request.wavPath;
    if (wavPath.empty()) return fail("the WAV file has no name");
    std::string error;
    MidiTiming timing;
    auto midi = ReadMidiFile(request.midiPath, error, &timing);
    if (!midi) return fail(error, ReadFailureReason(request.midiPath));
    const std::int64_t startTick = std::min(request.startTick, timing.endTick());
    renderEndTick_ = timing.endTick();
    renderTick_ = startTick;
    std::string why;
    Engine* engine = EnsureEngine(error, &why);
    if (engine == nullptr) return fail(error, why);
    if (auto refusal = CheckFluidSynthCanPlay(timing, request.midiPath, engine->blockSeconds())) {
        return fail(refusal->message, refusal->reason);
    }
    if (renderCancel_) return cancelled();

    const double sampleRate = engine->sampleRate();
    int period = 64;
    fluid_settings_getint(engine->settings, "audio.period-size", &period);
    period = std::clamp(period, kFluidBlockSamples, 8192);
    const int speed = speedPercent_;
    // Known before a sample is rendered: the music at its speed plus the longest release tail.
    // FluidSynth's player may end a little later than the tempo map says: it takes a tempo change
    // (and a passage's turn) at the block after its tick, and counts time in whole milliseconds.
    const int passes = request.loop ? kRenderedLoopPasses : 1;
    const double tail = std::chrono::duration<double>(kReleaseTailLimit).count();
    const double seconds = MusicSeconds(timing, startTick, request, passes) * 100.0 / speed + tail;
    const double slack =
        static_cast<double>(timing.tempoCount() + passes) * (engine->blockSeconds() + 0.001) * 100.0 / speed;
    const double dataBytes = (seconds + slack) * sampleRate * 4;
    if (dataBytes > static_cast<double>(kMaxWavDataBytes)) {
        return fail("the rendering of " + Quoted(request.midiPath) + " would last " + ClockText(seconds) +
                    " (" + std::to_string(static_cast<unsigned long long>(dataBytes)) +
                    " bytes of audio), more than a WAV file can hold (4 GiB, about " +
                    ClockText(static_cast<double>(kMaxWavDataBytes) / (sampleRate * 4)) + ")");
    }
    const auto plannedFrames = static_cast<std::uint64_t>(std::ceil((seconds + slack) * sampleRate));
    // However FluidSynth behaves, a render ends: one second past the planned length, and within
    // what a WAV file can hold.
    const std::uint64_t frameLimit =
        std::min<std::uint64_t>(plannedFrames + static_cast<std::uint64_t>(sampleRate), kMaxWavDataBytes / 4);

    // Through OutputFile, as every file the program writes: a regular file is rendered beside its
    // final name and renamed into place (a failed or interrupted rendering never leaves a cut-off
    // file under that name; mode kept, links followed), a device, FIFO or pipe is written straight
    // through and never replaced.
    if (!WaitForAReader(wavPath, renderCancel_)) return cancelled();
    std::optional<sonvaro::OutputFile> output;
    const auto cannotWrite = [&](const std::filesystem::filesystem_error& e) {
        return fail("cannot write " + Quoted(wavPath) + ": " + e.code().message());
    };
    try {
        output.emplace(std::filesystem::path(wavPath));
    } catch (const std::filesystem::filesystem_error& e) {
        return cannotWrite(e);
    }
    // A replaced file gets its header's sizes when the melody has ended (its last notes died
    // away). What is written straight through cannot be gone back over: its header gives the
    // planned length, and exactly that much follows, the melody and then silence.
    const bool straight = !output->replacesTarget();
    const auto rate = static_cast<std::uint32_t>(std::lround(sampleRate));
    std::vector<std::uint8_t> pending;
    pending.reserve(1 << 16);
    const auto flush = [&] {
        output->write(pending);
        pending.clear();
    };
    std::optional<PlayerFailure> failure;
    std::uint64_t frames = 0;
    try {
        const auto header = WavHeader(rate, straight ? plannedFrames : 0);
        pending.insert(pending.end(), header.begin(), header.end());

        // A looped render plays its loop a fixed number of times: it must end.
        const Span span{startTick, request.fromTick, request.toTick, request.loop,
                        request.loop ? kRenderedLoopPasses : -1};
        auto playback = StartPlayback(*engine, *midi, timing, request.midiPath, span, speed, error);
        if (!playback) return fail(error, reason::kNotMidi);
        midi.reset();

        const auto tailLimit = static_cast<std::uint64_t>(sampleRate * tail);
        std::uint64_t tailFrames = 0;
        fluid_player_t* player = playback->player;
        std::vector<std::int16_t> block(static_cast<std::size_t>(period) * 2);
        const auto musicOver = [&] {
            return fluid_player_get_status(player) != FLUID_PLAYER_PLAYING ||
                   fluid_player_get_current_tick(player) >= fluid_player_get_total_ticks(player);
        };
        while (true) {
            if (renderCancel_) {
                failure = cancelled();
                break;
            }
            const std::uint64_t limit = straight ? plannedFrames : frameLimit;
            if (frames >= limit) {
                if (!musicOver()) {
                    failure =
                        fail("the rendering of " + Quoted(request.midiPath) + " stopped at tick " +
                             std::to_string(fluid_player_get_current_tick(player)) + " of " +
                             std::to_string(timing.endTick()) + ": FluidSynth's player had not ended after " +
                             ClockText(static_cast<double>(frames) / sampleRate) +
                             ", longer than the music lasts");
                }
                break;
            }
            const int count = static_cast<int>(std::min<std::uint64_t>(period, limit - frames));
            if (fluid_synth_write_s16(engine->synth, count, block.data(), 0, 2, block.data(), 1, 2) !=
                FLUID_OK) {
                failure = fail("FluidSynth cannot render " + Quoted(request.midiPath));
                break;
            }
            for (int i = 0; i < count * 2; ++i) {
                const auto sample = static_cast<std::uint16_t>(block[static_cast<std::size_t>(i)]);
                pending.push_back(static_cast<std::uint8_t>(sample & 0xFF));
                pending.push_back(static_cast<std::uint8_t>(sample >> 8));
            }
            if (pending.size() >= (1 << 16)) flush();
            frames += static_cast<std::uint64_t>(count);
            renderTick_ = fluid_player_get_current_tick(player);
            if (fluid_player_get_status(player) != FLUID_PLAYER_PLAYING) break;
            // FluidSynth's player lingers for a grace time after the last event; the melody ends
            // once its last notes have died away.
            if (musicOver()) {
                if (fluid_synth_get_active_voice_count(engine->synth) == 0 || tailFrames >= tailLimit) break;
                tailFrames += static_cast<std::uint64_t>(count);
            }
        }
        // A player that ended before the file's last sound (one that lost count of its ticks,
        // say) would leave a short file that looks complete.
        if (!failure && !playback->ranged && fluid_player_get_current_tick(player) < timing.lastSoundTick()) {
            failure = fail("the rendering of " + Quoted(request.midiPath) + " ended at tick " +
                           std::to_string(fluid_player_get_current_tick(player)) +
                           ", before the file's last sound at tick " +
                           std::to_string(timing.lastSoundTick()) + ": FluidSynth's player stopped early");
        }
        playback.reset();
        if (!failure) {
            if (straight) {
                while (frames < plannedFrames) {
                    const auto count =
                        std::min<std::uint64_t>(static_cast<std::uint64_t>(period), plannedFrames - frames);
                    pending.insert(pending.end(), count * 4, 0);
                    if (pending.size() >= (1 << 16)) flush();
                    frames += count;
                }
            }
            flush();
            if (!straight) {
                const auto header = WavHeader(rate, frames);
                output->overwrite(0, header);
            }
            output->commit();
        }
    } catch (const std::filesystem::filesystem_error& e) {
        failure = cannotWrite(e);
    }
    return failure;
}

void LinuxPlayerPlatform::EndRender() {
    if (!renderThread_.joinable()) return;
    renderCancel_ = true;
    renderThread_.join();
    renderCancel_ = false;
}

void LinuxPlayerPlatform::WaitForRender() {
    if (renderThread_.joinable()) renderThread_.join();
}

void LinuxPlayerPlatform::EndPlayback() {
    if (!playback_) return;
    if (playback_->driver != nullptr) {
        // Silence first, while the driver still runs: FluidSynth applies the request in its next
        // block, which the driver then plays; closing the driver at once could cut the sound
        // mid-wave or leave the device's buffer holding notes.
        fluid_player_stop(playback_->player);
        fluid_synth_all_sounds_off(playback_->synth, -1);
        double sampleRate = 44100;
        int period = 64;
        if (engine_) {
            fluid_settings_getnum(engine_->settings, "synth.sample-rate", &sampleRate);
            fluid_settings_getint(engine_->settings, "audio.period-size", &period);
        }
        const auto blocks = std::chrono::duration<double>(3.0 * period / sampleRate);
        std::this_thread::sleep_for(
            std::max<std::chrono::duration<double>>(blocks, std::chrono::milliseconds(5)));
    }
    playback_.reset();
}

bool LinuxPlayerPlatform::IsPlaying() {
    if (rendering_ || renderThread_.joinable()) return false;
    if (!playback_ || playback_->driver == nullptr || playback_->paused) return false;
    fluid_player_t* player = playback_->player;
    bool ended = fluid_player_get_status(player) != FLUID_PLAYER_PLAYING;
    if (!ended && !(playback_->loop && !playback_->ranged) &&
        fluid_player_get_current_tick(player) >= fluid_player_get_total_ticks(player)) {
        const auto now = Clock::now();
        if (!playback_->lastEventAt) playback_->lastEventAt = now;
        ended = fluid_synth_get_active_voice_count(playback_->synth) == 0 ||
                now - *playback_->lastEventAt >= kReleaseTailLimit;
    }
    if (ended) playback_.reset();  // releases the audio device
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

void LinuxPlayerPlatform::Stop() {
    EndRender();
    EndPlayback();
}

PlayerPosition LinuxPlayerPlatform::Position() {
    PlayerPosition position;
    position.speedPercent = speedPercent_;
    position.loop = loop_;
    if (rendering_) {
        position.state = PlayerPosition::State::Rendering;
        position.tick = renderTick_;
        position.endTick = renderEndTick_;
        return position;
    }
    if (renderThread_.joinable()) renderThread_.join();  // ended: its reply is on its way
    if (playback_ && playback_->paused) {
        position.state = PlayerPosition::State::Paused;
        position.tick = playback_->pausedTick;
        position.endTick = playback_->endTick;
        return position;
    }
    if (IsPlaying()) {
        position.state = PlayerPosition::State::Playing;
        const std::int64_t seeking = playback_->pendingSeek;
        position.tick = seeking >= 0 ? seeking : fluid_player_get_current_tick(playback_->player);
        position.endTick = playback_->endTick;
    }
    return position;
}

std::optional<std::string> LinuxPlayerPlatform::SetSpeed(int percent) {
    speedPercent_ = percent;
    if (playback_ && playback_->player != nullptr &&
        fluid_player_set_tempo(playback_->player, FLUID_PLAYER_TEMPO_INTERNAL, percent / 100.0) != FLUID_OK) {
        return "FluidSynth cannot change the speed of the playback";
    }
    return std::nullopt;
}

void LinuxPlayerPlatform::SetLoop(bool loop) {
    loop_ = loop;
    if (playback_ && playback_->player != nullptr) {
        playback_->loop = loop;
        if (playback_->ranged) {
            playback_->rangeLoop = loop;
        } else {
            // The passes left after this one: none, or without end.
            fluid_player_set_loop(playback_->player, loop ? -1 : 0);
        }
    }
}

std::optional<std::string> LinuxPlayerPlatform::Pause() {
    if (playback_ && playback_->paused) return std::nullopt;
    if (!IsPlaying()) return "nothing is playing";
    playback_->pausedTick = fluid_player_get_current_tick(playback_->player);
    // FluidSynth's stop keeps the player's place (a resume continues there) and silences its
    // notes on the next block, which the driver plays.
    fluid_player_stop(playback_->player);
    playback_->paused = true;
    return std::nullopt;
}

std::optional<std::string> LinuxPlayerPlatform::Resume() {
    if (!playback_ || !playback_->paused)
        return IsPlaying() ? std::nullopt : std::optional<std::string>("nothing is paused");
    playback_->paused = false;
    playback_->lastEventAt.reset();
    if (fluid_player_play(playback_->player) != FLUID_OK) {
        EndPlayback();
        return "FluidSynth cannot go on with the playback";
    }
    return std::nullopt;
}

std::optional<std::string> LinuxPlayerPlatform::Seek(std::int64_t tick) {
    if (!playback_ || (!playback_->paused && !IsPlaying())) return "nothing is playing";
    fluid_player_t* player = playback_->player;
    const auto target =
        static_cast<int>(std::clamp<std::int64_t>(tick, 0, fluid_player_get_total_ticks(player)));
    if (target == fluid_player_get_current_tick(player) && playback_->pendingSeek < 0) return std::nullopt;
    // A seek still waiting for its block refuses another; the block comes within milliseconds.
    for (int attempt = 0; fluid_player_seek(player, target) != FLUID_OK; ++attempt) {
        if (attempt == 20) return "FluidSynth is still busy with the previous seek";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    playback_->lastEventAt.reset();
    playback_->pendingSeek = target;
    if (playback_->paused) playback_->pausedTick = target;
    return std::nullopt;
}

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
