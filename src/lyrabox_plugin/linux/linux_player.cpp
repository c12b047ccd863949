#include "lyrabox_plugin/linux/linux_player.h"

#include "lyrabox_plugin/linux/linux_engine.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <fluidsynth.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

namespace sonvaro::lyrabox_plugin {

namespace {

thread_local CapturedLog* tCapturedLog = nullptr;

void RouteFluidLog(int level, const char* message, void* data) {
    if (tCapturedLog != nullptr) {
        tCapturedLog->Add(level, message);
        return;
    }
    if (level == FLUID_WARN) return;  // no line of FluidSynth's own among ours
    fluid_default_log_function(level, message, data);
}

// The ALSA library prints its own lines to standard error when it finds no sound card (eight of
// them before FluidSynth's one failure); FluidSynth's message says what the user needs to know.
void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void InstallLogRouting() {
    static std::once_flag once;
    std::call_once(once, [] {
        fluid_set_log_function(FLUID_PANIC, RouteFluidLog, nullptr);
        fluid_set_log_function(FLUID_ERR, RouteFluidLog, nullptr);
        fluid_set_log_function(FLUID_WARN, RouteFluidLog, nullptr);
        snd_lib_error_set_handler(IgnoreAlsaMessage);
    });
}

CapturedLog::CapturedLog() : previous_(tCapturedLog) { tCapturedLog = this; }

CapturedLog::~CapturedLog() { tCapturedLog = previous_; }

void CapturedLog::Add(int level, const char* message) {
    std::string& into = level == FLUID_WARN ? warnings_ : text_;
    if (!into.empty()) into += "; ";
    into += message;
}

std::string WithDetail(std::string message, const std::string& detail) {
    if (!detail.empty()) message += " (" + detail + ")";
    return message;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool HoldsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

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
    // FluidSynth's own gain (0.2) leaves a melody near -30 dBFS; this one brings a typical melody
    // (one voice at velocity 100) to a peak near -3 dBFS, measured with sox. A setting of the
    // caller's comes after and wins.
    fluid_settings_setnum(engine->settings, "synth.gain", kSynthGain);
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
    if (StringSetting(engine->settings, "audio.driver") == "file") {
        engine->audioFile = StringSetting(engine->settings, "audio.file.name");
        engine->audioFileType = StringSetting(engine->settings, "audio.file.type");
    }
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

namespace {

// The template notation writes each rest as a note-on/off pair on note 12 (16 Hz), which keeps
// the rest's time in the file for every program that reads it. Sounded, it is a rumble as loud as
// the melody: the player passes every event on to the synthesizer but those. (The percussion
// channel's note 12 is a drum, played.)
int SoundWithoutRests(void* synth, fluid_midi_event_t* event) {
    const int type = fluid_midi_event_get_type(event);
    if ((type == 0x90 || type == 0x80) && fluid_midi_event_get_key(event) == kRestNote &&
        fluid_midi_event_get_channel(event) != kPercussionChannel) {
        return FLUID_OK;
    }
    return fluid_synth_handle_midi_event(synth, event);
}

}  // namespace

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
    fluid_player_set_playback_callback(player, &SoundWithoutRests, engine.synth);
    // FluidSynth copies the file's bytes; the caller's copy may go after this.
    if (fluid_player_add_mem(player, midi.data(), midi.size()) != FLUID_OK) {
        error = WithDetail("FluidSynth cannot play " + Quoted(path), log.text());
        return nullptr;
    }
    playback->loop = span.loop;
    playback->endTick = timing.endTick();
    playback->ranged = span.fromTick || span.toTick || span.passes > 0;
    const Passage passage = PassageOf(span.fromTick, span.toTick, timing.endTick());
    playback->rangeFrom = passage.from;
    playback->rangeTo = passage.to;
    if (playback->ranged) {
        // The passage is kept by the tick callback; FluidSynth's own loop would restart the file.
        playback->rangeLoop = span.loop;
        playback->passesLeft = span.passes;
        playback->division = timing.ticksPerQuarter() > 0 ? timing.ticksPerQuarter() : 400;
        double sampleRate = 44100;
        fluid_settings_getnum(engine.settings, "synth.sample-rate", &sampleRate);
        playback->blockMs = 1000.0 * kFluidBlockSamples / sampleRate;
    }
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
    // A start outside the passage is brought into it, as a seek is.
    const std::int64_t startTick = StartOf(span.startTick, passage);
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
    // The passage is kept from here on: kept while the file was read, it would already have asked
    // for a seek to its start, and FluidSynth takes one seek at a time (the start's would fail).
    fluid_player_set_tick_callback(player, &LinuxPlayerPlatform::KeepToPassage, playback.get());
    return playback;
}

namespace {

// FluidSynth's file driver tells the file's type by its name when left to "auto"; the temporary
// name ends in ".tmp", so the type the final name says is set instead, if FluidSynth knows it.
std::string FileTypeFor(fluid_settings_t* settings, const std::filesystem::path& target) {
    std::string extension = target.extension().string();
    if (extension.size() < 2) return std::string();
    extension.erase(0, 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Search {
        std::string wanted;
        bool found = false;
    } search{extension};
    fluid_settings_foreach_option(settings, "audio.file.type", &search,
                                  [](void* data, const char*, const char* option) {
                                      auto* s = static_cast<Search*>(data);
                                      if (s->wanted == option) s->found = true;
                                  });
    return search.found ? extension : std::string();
}

}  // namespace

std::optional<PlayFailure> LinuxPlayerPlatform::OpenAudioFile(Engine& engine, Playback& playback,
                                                              const std::string& input) {
    if (engine.audioFile.empty()) return std::nullopt;
    const std::string& target = engine.audioFile;
    // The file played is never the file played into: the sound would replace the melody.
    std::error_code code;
    if (std::filesystem::equivalent(target, input, code)) {
        return PlayFailure("the audio file " + Quoted(target) + " (SONVARO_AUDIO_FILE) is the file to play " +
                           Quoted(input) + ": it would be overwritten");
    }
    // As every file the program writes: played into beside its name and renamed into place when
    // the playback ends, so a crash or kill leaves the old file whole. A signal the program
    // handles (sonvaro-cli play's "interrupted") ends the playback, which puts what was played in
    // place.
    try {
        playback.audioFile.emplace(std::filesystem::path(target),
                                   sonvaro::OutputFile::OnSignal::leaveToProgram);
    } catch (const std::filesystem::filesystem_error& e) {
        return PlayFailure("cannot write the audio file " + Quoted(target) +
                               " (SONVARO_AUDIO_FILE): " + e.code().message(),
                           reason::kNoAudioOutput);
    }
    fluid_settings_setstr(engine.settings, "audio.file.name", playback.audioFile->path().c_str());
    if (StringSetting(engine.settings, "audio.file.type") == "auto") {
        const std::string type = FileTypeFor(engine.settings, target);
        if (!type.empty()) fluid_settings_setstr(engine.settings, "audio.file.type", type.c_str());
    }
    return std::nullopt;
}

std::string LinuxPlayerPlatform::PlatformVersion() { return LinuxPlatformVersion(); }

std::optional<PlayFailure> LinuxPlayerPlatform::Play(const std::string& utf8Path,
                                                     const PlayOptions& options) {
    // The new request replaces the melody in progress even when it fails: the user asked for
    // something else, and the old one must not go on as if nothing had been asked. A refused
    // request keeps no setting of its own.
    Stop();
    if (HoldsNul(utf8Path))
        return PlayFailure("a path holding a NUL character names no file", reason::kMissingFile);
    const int speed = options.speedPercent.value_or(speedPercent_);
    const bool loop = options.loop.value_or(loop_);
    std::string error;
    MidiTiming timing;
    auto midi = ReadMidiFile(utf8Path, error, &timing);
    if (!midi) return PlayFailure(error, ReadFailureReason(utf8Path));
    std::string why;
    Engine* engine = EnsureEngine(error, &why);
    if (engine == nullptr) return PlayFailure(error, why);
    if (auto refusal = CheckFluidSynthCanPlay(timing, utf8Path, engine->blockSeconds(),
                                              std::chrono::duration<double>(kReleaseTailLimit).count()))
        return refusal;
    const Span span{options.startTick, options.fromTick, options.toTick, loop, -1};
    playback_ = StartPlayback(*engine, *midi, timing, utf8Path, span, speed, error);
    // The file passed our own check; FluidSynth's reader refused it.
    if (!playback_) return PlayFailure(error, reason::kNotMidi);
    midi.reset();  // FluidSynth holds its own copy

    if (auto refusal = OpenAudioFile(*engine, *playback_, utf8Path)) {
        playback_.reset();
        return refusal;
    }
    CapturedLog log;
    playback_->driver = new_fluid_audio_driver(engine->settings, engine->synth);
    if (playback_->audioFile) {
        // The settings name the file as the user did again; the next playback has its own.
        fluid_settings_setstr(engine->settings, "audio.file.name", engine->audioFile.c_str());
        fluid_settings_setstr(engine->settings, "audio.file.type", engine->audioFileType.c_str());
    }
    if (playback_->driver == nullptr) {
        EndPlayback();
        // FluidSynth tries only the driver it is set to; there is no silent fallback.
        return PlayFailure(WithDetail("no audio output: FluidSynth's " +
                                          Quoted(StringSetting(engine->settings, "audio.driver")) +
                                          " audio driver cannot start",
                                      log.text()),
                           reason::kNoAudioOutput);
    }
    speedPercent_ = speed;
    loop_ = loop;
    return std::nullopt;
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
    if (ended) {
        // It ended where its passage (or its file) does, whatever block FluidSynth stopped on.
        ended_ = EndedAt{playback_->rangeTo, playback_->endTick};
        playback_.reset();  // releases the audio device
    }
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
    ended_.reset();
}

PlayState LinuxPlayerPlatform::State() {
    if (playback_ && playback_->paused) return PlayState::Paused;
    if (IsPlaying()) return PlayState::Playing;
    return ended_ ? PlayState::Ended : PlayState::Stopped;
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
    } else if (ended_) {
        position.tick = ended_->tick;
        position.endTick = ended_->endTick;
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

std::optional<PlayFailure> LinuxPlayerPlatform::Pause() {
    const PlayState state = State();
    if (auto refusal = RefusalOf(PracticeControl::Pause, state)) return refusal;
    if (state == PlayState::Paused) return std::nullopt;
    playback_->pausedTick = fluid_player_get_current_tick(playback_->player);
    // FluidSynth's stop keeps the player's place (a resume continues there) and silences its
    // notes on the next block, which the driver plays.
    fluid_player_stop(playback_->player);
    playback_->paused = true;
    return std::nullopt;
}

std::optional<PlayFailure> LinuxPlayerPlatform::Resume() {
    if (auto refusal = RefusalOf(PracticeControl::Resume, State())) return refusal;
    playback_->paused = false;
    playback_->lastEventAt.reset();
    if (fluid_player_play(playback_->player) != FLUID_OK) {
        EndPlayback();
        return PlayFailure("FluidSynth cannot go on with the playback");
    }
    return std::nullopt;
}

std::optional<PlayFailure> LinuxPlayerPlatform::Seek(std::int64_t tick) {
    if (auto refusal = RefusalOf(PracticeControl::Seek, State())) return refusal;
    fluid_player_t* player = playback_->player;
    const auto target = static_cast<int>(
        std::min<std::int64_t>(IntoPassage(tick, Passage{playback_->rangeFrom, playback_->rangeTo}),
                               fluid_player_get_total_ticks(player)));
    if (target == fluid_player_get_current_tick(player) && playback_->pendingSeek < 0) {
        if (playback_->paused) playback_->pausedTick = target;
        return std::nullopt;
    }
    // A seek still waiting for its block refuses another; the block comes within milliseconds.
    for (int attempt = 0; fluid_player_seek(player, target) != FLUID_OK; ++attempt) {
        if (attempt == 20) return PlayFailure("FluidSynth is still busy with the previous seek");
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

}  // namespace sonvaro::lyrabox_plugin
