// sonvaro-cli play FILE [--wav OUT.wav] [--speed PERCENT] [--loop] [--from-tick N] [--to-tick M]
//                       [--count-in] [--metronome] [--accompaniment]
//
// Plays FILE through the native player plug-in beside this program, over the channel
// "lyrabox_plugin" as the application does, and returns when the melody has ended (with --loop,
// when interrupted). With --wav the player renders into OUT.wav instead of the sound card, faster
// than real time, showing its progress on a terminal. --speed sets the player's tempo multiplier
// (25 to 400 percent of the file's tempo; the file itself is unchanged). --from-tick and --to-tick
// play the passage between those ticks of FILE (--loop repeats it; a render plays a loop three
// times). --count-in plays one bar of clicks before the first note and --metronome a click on
// every beat: both go into a copy of FILE made for this playback in a private temporary folder,
// removed at the end; FILE itself is never changed. --wav - renders to standard output.
// --accompaniment is sonvaro-cli's own (play_launcher.cpp): this module gets the converted file.
//
// The messenger posts every delivery and reply to this program's own small task queue, as the
// application's event loop does: the player answers at once and renders on its own thread, and
// this loop polls "position" meanwhile. SIGINT, SIGTERM and SIGHUP stop the melody or the render
// (which removes its unfinished file) before the program exits.
// Exit status: 0 played or rendered; 1 anything else, with the player's message on standard error;
// 128 + the signal's number when interrupted.
#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "channel/messenger.h"
#include "channel/plugin_loader.h"
#include "channel/plugin_registrar.h"
#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/private_folder.h"
#include "cli/play_module.h"
#include "cli/options.h"
#include "cli/play_syntax.h"
#ifndef _WIN32
#include "cli/output_relay.h"
#endif
#include "lyrabox_plugin/player_client.h"
#include "lyrabox_plugin/midi_file_check.h"
#include "practice/practice_file.h"
#include "practice/smf_events.h"

namespace sonvaro::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPluginBaseName = "lyrabox_plugin_plugin";
constexpr const char* kPluginExport = "LyraboxPluginRegisterWithRegistrar";
constexpr auto kPollPeriod = std::chrono::milliseconds(100);

volatile std::sig_atomic_t caughtSignal = 0;

extern "C" void noteSignal(int number) { caughtSignal = number; }

// The tasks the messenger posts, run by this thread's loop. The player's render thread posts its
// reply from there, so the queue is locked.
class TaskQueue {
public:
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }
    // Runs what is queued, waiting up to `limit` for the first task.
    void runFor(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, limit, [this] { return !tasks_.empty(); });
        while (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

int fail(const std::string& message) {
    std::cout.flush();
    std::cerr << "sonvaro-cli play: " << message << '\n';
    return 1;
}

// The file the player was given in place of FILE (the copy with the clicks), and FILE, as the
// messages write them: the user reads about the file they named, never the private copy.
struct ShownName {
    std::string given;
    std::string shown;
};
std::optional<ShownName> practiceName;

// The player's message names the file as given: escaped, it stays one line.
int failed(const lyrabox_plugin::PlayerFailure& error) {
    std::string message = escapeForOneLine(error.message.empty() ? error.code : error.message);
    if (practiceName && !practiceName->given.empty()) {
        for (std::size_t at = 0; (at = message.find(practiceName->given, at)) != std::string::npos;) {
            message.replace(at, practiceName->given.size(), practiceName->shown);
            at += practiceName->shown.size();
        }
    }
    return fail(message);
}

void installSignalHandlers() {
    std::signal(SIGINT, noteSignal);
    std::signal(SIGTERM, noteSignal);
#ifndef _WIN32
    // A hang-up ends the sound as the others do: FluidSynth's file driver then completes its WAV.
    std::signal(SIGHUP, noteSignal);
    // A reader that goes away is a write error with its message, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

using Arguments = PlayArguments;
constexpr const auto& kSyntax = kPlaySyntax;
static_assert(std::get<NumberTarget<PlayArguments>>(kPlayOptions[1].target).min ==
                      lyrabox_plugin::kMinSpeedPercent &&
                  std::get<NumberTarget<PlayArguments>>(kPlayOptions[1].target).max ==
                      lyrabox_plugin::kMaxSpeedPercent,
              "--speed takes the player's range");

bool standardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

// The render's progress on a terminal: one line, rewritten in place.
class ProgressLine {
public:
    explicit ProgressLine(std::string wav) : wav_(std::move(wav)), shown_(standardErrorIsTerminal()) {}
    ~ProgressLine() { finish(); }
    void show(std::int64_t tick, std::int64_t endTick) {
        if (!shown_ || endTick <= 0) return;
        const int percent = static_cast<int>(std::min<std::int64_t>(100, tick * 100 / endTick));
        std::fprintf(stderr, "\rrendering %s: %3d %%", wav_.c_str(), percent);
        std::fflush(stderr);
        written_ = true;
    }
    void finish() {
        if (!written_) return;
        std::fputs("\n", stderr);
        written_ = false;
    }

private:
    std::string wav_;
    bool shown_;
    bool written_ = false;
};

// The player plug-in loaded from beside this program into a messenger of its own, and the one
// client that talks to it. The registrar goes before the messenger (it owns the plug-in, which stops
// any sound).
class PlayerSession {
public:
    PlayerSession()
        : messenger_([this](std::function<void()> task) { queue_.post(std::move(task)); }),
          registrar_(&messenger_), client_(&messenger_) {}

    // The loader's message when the plug-in cannot be loaded.
    std::optional<std::string> load() {
        try {
            channel::PluginLoader::Load(channel::PluginLoader::DirectoryOf(kPluginBaseName) /
                                            channel::PluginLoader::PlatformLibraryFileName(kPluginBaseName),
                                        kPluginExport, registrar_);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::nullopt;
    }
    const lyrabox_plugin::PlayerClient& client() const { return client_; }
    // Runs the replies and deliveries that have arrived, waiting up to one poll period for the first.
    void runOnePeriod() { queue_.runFor(kPollPeriod); }

private:
    TaskQueue queue_;
    channel::Messenger messenger_;
    channel::PluginRegistrar registrar_;
    lyrabox_plugin::PlayerClient client_;
};

// One call's outcome, once its completion has run.
template <typename T>
using Answer = std::shared_ptr<std::optional<T>>;
using Done = std::optional<lyrabox_plugin::PlayerFailure>;

template <typename T>
Answer<T> pending() {
    return std::make_shared<std::optional<T>>();
}

// Stops the sound or the render after SIGINT, SIGTERM or SIGHUP and says so; the exit status is
// 128 + the signal's number. `ended` tells when the player is done with what it was doing, and
// `outcome` then what became of its output (appended to "interrupted").
int interrupted(PlayerSession& session, const std::function<bool()>& ended,
                const std::function<std::string()>& outcome) {
    auto stopped = pending<Done>();
    session.client().stop([stopped](Done error) { *stopped = std::move(error); });
    while (!*stopped || !ended()) session.runOnePeriod();
    std::cout.flush();
    std::cerr << "sonvaro-cli play: interrupted" << outcome() << '\n';
    return 128 + static_cast<int>(caughtSignal);
}

using PositionAnswer = std::pair<std::optional<lyrabox_plugin::PlayerPosition>, Done>;

// Asks "position" once its poll period has passed and no question is open; hands each answer to
// `onAnswer`, whose result (an exit status) ends the wait.
class PositionPoll {
public:
    explicit PositionPoll(const lyrabox_plugin::PlayerClient& client) : client_(client) {}
    std::optional<int> step(const std::function<std::optional<int>(const PositionAnswer&)>& onAnswer) {
        if (open_ && *open_) {
            const auto outcome = onAnswer(**open_);
            open_.reset();
            if (outcome) return outcome;
        }
        if (!open_ && Clock::now() >= next_) {
            next_ = Clock::now() + kPollPeriod;
            open_ = pending<PositionAnswer>();
            client_.position(
                [answer = open_](std::optional<lyrabox_plugin::PlayerPosition> position, Done error) {
                    *answer = PositionAnswer(std::move(position), std::move(error));
                });
        }
        return std::nullopt;
    }

private:
    const lyrabox_plugin::PlayerClient& client_;
    Answer<PositionAnswer> open_;
    Clock::time_point next_ = Clock::now();
};

// Plays through the sound card and returns when the melody has ended.
int playLive(PlayerSession& session, const std::string& file, const lyrabox_plugin::PlayOptions& options) {
    auto started = pending<Done>();
    session.client().playMusic(file, options, [started](Done error) { *started = std::move(error); });
    PositionPoll poll(session.client());
    while (true) {
        session.runOnePeriod();
        if (caughtSignal != 0) {
            return interrupted(
                session, [] { return true; }, [] { return std::string(); });
        }
        if (!*started) continue;  // the sound starts before its end is looked for
        if (**started) return failed(***started);
        const auto outcome = poll.step([](const PositionAnswer& answer) -> std::optional<int> {
            if (!answer.first) return failed(*answer.second);
            const auto state = answer.first->state;
            if (state != lyrabox_plugin::PlayerPosition::State::Playing &&
                state != lyrabox_plugin::PlayerPosition::State::Rendering) {
                return 0;
            }
            return std::nullopt;
        });
        if (outcome) return *outcome;
    }
}

// Whether `path` is the file this program's standard output is (/dev/stdout, say). Once the trace
// takes descriptor 1 such a name would lead to standard error: it is written as "-" is.
bool namesStandardOutput(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    struct stat named {};
    struct stat output {};
    return ::stat(path.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &output) == 0 &&
           named.st_dev == output.st_dev && named.st_ino == output.st_ino;
#endif
}

// Where a render goes.
struct WavTarget {
    std::string path;  // what the player writes to
    std::string name;  // OUT.wav in messages, escaped; <stdout> for -
    // A device, a FIFO or standard output: written straight through, never replaced, so what an
    // interrupted render sent there stays.
    bool straight = false;
#ifndef _WIN32
    std::optional<OutputRelay> relay;  // for -
    // A FIFO's writing end, held open from the moment a reader came until the render is done: the
    // reader sees the end of the data only when the player is through (a writer that opens and
    // closes the FIFO before the player, to look for a reader, would otherwise end it early).
    int fifoHold = -1;
    ~WavTarget() {
        if (fifoHold >= 0) ::close(fifoHold);
    }
#endif
    // Once the render has answered: why standard output could not take it all, if it could not.
    std::optional<std::string> finishRelay() {
#ifndef _WIN32
        if (relay) return relay->finish();
#endif
        return std::nullopt;
    }
    void abandonRelay() {
#ifndef _WIN32
        if (relay) relay->abandon();
#endif
    }
};

// A signal that came before the player was asked for anything: nothing played, nothing written
// (`target`'s name is empty without --wav).
int interruptedBeforeStart(const WavTarget& target) {
    std::cout.flush();
    std::cerr << "sonvaro-cli play: interrupted";
    if (!target.name.empty()) {
        std::cerr << (target.straight ? ", nothing went to " + target.name
                                      : ", " + target.name + " not written");
    }
    std::cerr << '\n';
    return 128 + static_cast<int>(caughtSignal);
}

#ifndef _WIN32
// Waits for a reader of the FIFO `target` names, as long as no signal comes. False when a signal
// came first: then nothing went to it.
bool waitForTheFifosReader(WavTarget& target) {
    while (caughtSignal == 0) {
        const int fd = ::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            target.fifoHold = fd;
            return true;
        }
        if (errno != ENXIO) return true;  // the render says what else is wrong
        TaskQueue idle;
        idle.runFor(std::chrono::milliseconds(20));
    }
    return false;
}
#endif

// Renders into the WAV file and returns when it is written, showing the progress on a terminal.
int render(PlayerSession& session, WavTarget& target, const std::string& file,
           const lyrabox_plugin::PlayOptions& options) {
    auto rendered = pending<Done>();
    session.client().renderWav(file, target.path, options,
                               [rendered](Done error) { *rendered = std::move(error); });
    ProgressLine progress(target.name);
    PositionPoll poll(session.client());
    const auto complete = [rendered] { return *rendered && !**rendered; };
    while (true) {
        session.runOnePeriod();
        if (caughtSignal != 0) {
            progress.finish();
            // What the render's answer says decides what is told: one that completed before the
            // signal (its file renamed into place, say) wrote OUT.wav in full; else a stopped
            // render answers "cancelled" once its unfinished file is gone. Standard output is let
            // go first unless the render is complete: a reader that no longer reads must not
            // hold the player on a full pipe.
            std::optional<std::string> relayError;
            if (complete()) {
                relayError = target.finishRelay();
            } else {
                target.abandonRelay();
            }
            return interrupted(
                session, [rendered] { return rendered->has_value(); },
                [&]() -> std::string {
                    if (complete() && !relayError) return " after " + target.name + " was written in full";
                    return target.straight ? ", what went to " + target.name + " is incomplete"
                                           : ", " + target.name + " not written";
                });
        }
        if (*rendered) {
            progress.finish();
            // A player that could not write to the pipe failed because standard output did.
            if (const auto relayError = target.finishRelay()) {
                return fail("cannot write " + target.name + ": " + *relayError);
            }
            return **rendered ? failed(***rendered) : 0;
        }
        const auto outcome = poll.step([&progress](const PositionAnswer& answer) -> std::optional<int> {
            if (!answer.first) return failed(*answer.second);
            progress.show(answer.first->tick, answer.first->endTick);
            return std::nullopt;
        });
        if (outcome) return *outcome;
    }
}

// FILE's bytes, at most the players' limit: a device that never ends (/dev/zero), a FIFO or a
// file beyond the limit is refused once the limit is passed, before it fills the memory; plain
// play refuses the same files. The message names FILE and the system's reason in one line.
std::optional<std::string> readPlayFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    const std::string name = "\"" + escapeForOneLine(path) + "\"";
    const auto cannotRead = [&name](int error) {
        return "cannot read " + name + ": " + std::strerror(error);
    };
    const auto tooLarge = [&name](const std::string& size) {
        return name + " is too large to play (" + size + " bytes; the player takes MIDI files of less than " +
               std::to_string((lyrabox_plugin::kMaxMidiFileBytes + 1) >> 30) + " GiB)";
    };
    errno = 0;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return cannotRead(errno != 0 ? errno : EIO);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(in, &std::fclose);
    // A regular file tells its size: one too large is refused before a byte is read.
    std::error_code unknown;
    const auto size =
        std::filesystem::file_size(std::filesystem::path(std::u8string(path.begin(), path.end())), unknown);
    if (!unknown && size > lyrabox_plugin::kMaxMidiFileBytes) return tooLarge(std::to_string(size));
    bytes.clear();
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    for (;;) {
        if (bytes.size() > lyrabox_plugin::kMaxMidiFileBytes)
            return tooLarge("more than " + std::to_string(lyrabox_plugin::kMaxMidiFileBytes));
        if (caughtSignal != 0) return std::nullopt;  // the caller says "interrupted"
        const std::size_t had = bytes.size();
        bytes.resize(had + kPiece);
        errno = 0;
        const std::size_t got = std::fread(bytes.data() + had, 1, kPiece, in);
        bytes.resize(had + got);
        if (got < kPiece && std::ferror(in)) return cannotRead(errno != 0 ? errno : EIO);
        // What does not begin as a MIDI file does is not read to its end (/dev/zero has none).
        if (bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) != 0) {
            return name + " is not a MIDI file (it does not begin with an MThd header)";
        }
        if (got < kPiece) return std::nullopt;
    }
}

// Where the player's ticks end: FluidSynth counts them in an int.
constexpr std::int64_t kLastPlayerTick = std::numeric_limits<int>::max();

// What the player is asked to play: FILE, or its copy with the clicks in `folder`, where the
// passage moves with its notes past the count-in bar. `source` is FILE's bytes. A passage the
// copy would move past the player's last tick is refused here (a message), not played as silence.
std::optional<std::string> practiceCopy(const Arguments& args, std::span<const std::uint8_t> source,
                                        std::optional<PrivateFolder>& folder,
                                        lyrabox_plugin::PlayOptions& options, std::string& file) {
    const practice::PracticeFile made =
        practice::makePracticeFile(source, {options.startTick, args.countIn, args.metronome, std::nullopt});
    // The loop goes back to the first note, not to the count-in.
    if (args.countIn && (options.fromTick || args.loop))
        options.fromTick = made.countIn.toPlayback(options.startTick);
    if (options.toTick) options.toTick = made.countIn.toPlayback(*options.toTick);
    const std::int64_t end = practice::readTiming(made.bytes).endTick;
    const std::int64_t last = std::max({end, options.fromTick.value_or(0), options.toTick.value_or(0)});
    if (last > kLastPlayerTick) {
        return "with the count-in bar the passage would end at tick " + std::to_string(last) +
               ", past the last the player counts (" + std::to_string(kLastPlayerTick) +
               "); nothing was played";
    }
    folder.emplace();
    const auto path = folder->path() / "practice.mid";
    std::FILE* out = std::fopen(path.string().c_str(), "wb");
    const bool written =
        out != nullptr && std::fwrite(made.bytes.data(), 1, made.bytes.size(), out) == made.bytes.size();
    const int error = errno;
    if (out == nullptr || std::fclose(out) != 0 || !written) {
        return "cannot write the playback copy in " +
               escapeForOneLine(folder->path().parent_path().string()) + ": " +
               std::strerror(error != 0 ? error : EIO);
    }
    const std::u8string utf8 = path.u8string();
    file.assign(utf8.begin(), utf8.end());
    return std::nullopt;
}

// A passage with nothing in it: --to-tick 0, or a start at or after FILE's end (`endTick`, its
// last event's tick).
std::optional<std::string> emptyPassage(const Arguments& args, std::int64_t endTick) {
    const std::string name = "\"" + escapeForOneLine(args.file) + "\"";
    if (args.toTick && *args.toTick == 0) return "--to-tick 0 leaves nothing to play; nothing was played";
    const std::int64_t from = args.fromTick.value_or(0);
    if (from >= endTick) {
        return "--from-tick " + std::to_string(from) + " is at or after the end of " + name + " (tick " +
               std::to_string(endTick) + "); nothing was played";
    }
    return std::nullopt;
}

}  // namespace

int runPlayModule(std::span<char* const> arguments) {
    Arguments args;
    if (const auto status = parseArguments(kSyntax, arguments, args)) return *status;
    if (args.fromTick && args.toTick && *args.fromTick >= *args.toTick)
        return usageError(kSyntax, "--from-tick must come before --to-tick");
    if (args.toTick && *args.toTick == 0) return fail(*emptyPassage(args, 0));
    // Before anything is made that a signal would leave behind (the copy with the clicks): a
    // signal from here on ends the command through its own way out, "interrupted", 128 + N.
    installSignalHandlers();

    PlayerSession session;
    WavTarget target;
    if (args.wav) {
        const bool dash = *args.wav == "-";
        const bool toStandardOutput = dash || namesStandardOutput(*args.wav);
        target.name = dash ? "<stdout>" : escapeForOneLine(*args.wav);
        const FileIdentity out = toStandardOutput ? identityOfStandardOutput() : identityOfPath(*args.wav);
        if (const auto refusal = refuseOverwritingInput(identityOfPath(args.file), out, target.name,
                                                        escapeForOneLine(args.file), "MIDI file")) {
            return fail(*refusal);
        }
        std::error_code ignored;
        const auto kind = std::filesystem::status(*args.wav, ignored).type();
        target.straight = toStandardOutput || (kind != std::filesystem::file_type::not_found &&
                                               kind != std::filesystem::file_type::regular);
        target.path = *args.wav;
#ifndef _WIN32
        if (toStandardOutput) {
            // The standard output this program was started with, before it carries the trace.
            const int output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
            if (output < 0) return fail("cannot write " + target.name + ": " + std::strerror(errno));
            try {
                target.relay.emplace(output);
            } catch (const std::system_error& e) {
                return fail(e.what());
            }
            target.path = target.relay->path();
        }
#endif
    }
    // The plug-in writes its trace lines ("HandleMethodCall") to standard output, where the host
    // application's console keeps them. This program keeps its standard output for data: here they
    // go to standard error.
    std::cout.flush();
    std::fflush(stdout);
#ifdef _WIN32
    _dup2(_fileno(stderr), _fileno(stdout));
#else
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
#endif
    lyrabox_plugin::PlayOptions options;
    options.speedPercent = args.speed;
    if (args.loop) options.loop = true;
    options.startTick = args.fromTick.value_or(0);
    if (args.fromTick) options.fromTick = *args.fromTick;
    if (args.toTick) options.toTick = *args.toTick;
    std::string file = args.file;
    std::optional<PrivateFolder> folder;
    const bool practice = args.countIn || args.metronome;
    if (practice || args.fromTick) {
        // FILE read here as the player would read it: within the same limit, its name in the messages.
        std::vector<std::uint8_t> source;
        if (const auto error = readPlayFile(args.file, source)) return fail(*error);
        if (caughtSignal != 0) return interruptedBeforeStart(target);
        const std::string name = "\"" + escapeForOneLine(args.file) + "\"";
        std::optional<std::int64_t> endTick;
        try {
            endTick = practice::readTiming(source).endTick;
        } catch (const practice::MidiFormatError& e) {
            // Without the clicks the player reads FILE itself and says why it cannot.
            if (practice) return fail(name + " is not a MIDI file (" + escapeForOneLine(e.what()) + ")");
        }
        if (endTick) {
            if (const auto empty = emptyPassage(args, *endTick)) return fail(*empty);
        }
        if (practice) {
            try {
                if (const auto refusal = practiceCopy(args, source, folder, options, file))
                    return fail(*refusal);
            } catch (const practice::MidiFormatError& e) {
                return fail("cannot add the clicks to " + name + " (" + escapeForOneLine(e.what()) +
                            "); nothing was played");
            }
            practiceName = ShownName{escapeForOneLine(file), escapeForOneLine(args.file)};
        }
        if (caughtSignal != 0) return interruptedBeforeStart(target);
    }
    if (const auto error = session.load()) return fail(escapeForOneLine(*error));
    // Again: loading the synthesizer may have set handlers of its own.
    installSignalHandlers();
    if (caughtSignal != 0) return interruptedBeforeStart(target);
#ifndef _WIN32
    std::error_code ignored;
    if (args.wav && !target.relay &&
        std::filesystem::status(target.path, ignored).type() == std::filesystem::file_type::fifo &&
        !waitForTheFifosReader(target)) {
        return interruptedBeforeStart(target);
    }
#endif
    return args.wav ? render(session, target, file, options) : playLive(session, file, options);
}

}  // namespace sonvaro::cli

// The module's one way in, looked up by sonvaro-cli's `play` (see play_launcher.cpp). Only plain C
// crosses: the module brings its own channel and player client.
extern "C" SONVARO_CLI_PLAY_EXPORT int SonvaroCliPlay(int argc, char* const* argv) noexcept {
    try {
        return sonvaro::cli::runPlayModule(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "sonvaro-cli play: " << e.what() << '\n';
    } catch (...) {
        std::cout.flush();
        std::cerr << "sonvaro-cli play: unknown failure\n";
    }
    return 1;
}
