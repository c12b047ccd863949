// sonvaro-cli play FILE [--wav OUT.wav] [--speed PERCENT] [--loop] [--from-tick N] [--to-tick M]
//                       [--count-in] [--metronome]
//
// Plays FILE through the native player plug-in beside this program, over the channel
// "lyrabox_plugin" as the application does, and returns when the melody has ended (with --loop,
// when interrupted). With --wav the player renders into OUT.wav instead of the sound card, faster
// than real time, showing its progress on a terminal. --speed sets the player's tempo multiplier
// (25 to 400 percent of the file's tempo; the file itself is unchanged). --from-tick and --to-tick
// play the passage between those ticks of FILE (--loop repeats it; a render plays a loop three
// times). --count-in plays one bar of clicks before the first note and --metronome a click on
// every beat: both go into a copy of FILE made for this playback in a private temporary folder,
// removed at the end; FILE itself is never changed.
//
// The messenger posts every delivery and reply to this program's own small task queue, as the
// application's event loop does: the player answers at once and renders on its own thread, and
// this loop polls "position" meanwhile. SIGINT and SIGTERM stop the melody or the render (which
// removes its unfinished file) before the program exits.
// Exit status: 0 played or rendered; 1 anything else, with the player's message on standard error;
// 128 + the signal's number when interrupted.
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "channel/messenger.h"
#include "channel/plugin_loader.h"
#include "channel/plugin_registrar.h"
#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/play_module.h"
#include "cli/options.h"
#include "cli/play_syntax.h"
#include "lyrabox_plugin/player_client.h"
#include "practice/practice_file.h"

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

// The player's message names the file as given: escaped, it stays one line.
int failed(const lyrabox_plugin::PlayerFailure& error) {
    return fail(escapeForOneLine(error.message.empty() ? error.code : error.message));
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

// Stops the sound or the render after SIGINT or SIGTERM and says so; the exit status is
// 128 + the signal's number. `ended` tells when the player is done with what it was doing.
int interrupted(PlayerSession& session, const std::optional<std::string>& wav,
                const std::function<bool()>& ended) {
    auto stopped = pending<Done>();
    session.client().stop([stopped](Done error) { *stopped = std::move(error); });
    while (!*stopped || !ended()) session.runOnePeriod();
    std::cout.flush();
    std::cerr << "sonvaro-cli play: interrupted"
              << (wav ? ", " + escapeForOneLine(*wav) + " not written" : "") << '\n';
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
        if (caughtSignal != 0) return interrupted(session, std::nullopt, [] { return true; });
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

// Renders into the WAV file and returns when it is written, showing the progress on a terminal.
int render(PlayerSession& session, const Arguments& args, const std::string& file,
           const lyrabox_plugin::PlayOptions& options) {
    auto rendered = pending<Done>();
    session.client().renderWav(file, *args.wav, options,
                               [rendered](Done error) { *rendered = std::move(error); });
    ProgressLine progress(*args.wav);
    PositionPoll poll(session.client());
    while (true) {
        session.runOnePeriod();
        if (caughtSignal != 0) {
            // A render answers "cancelled" once its unfinished file is gone.
            progress.finish();
            return interrupted(session, args.wav, [rendered] { return rendered->has_value(); });
        }
        if (*rendered) {
            progress.finish();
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

// A folder of this process's own in the system's temporary folder, for the playback copy with the
// clicks; it goes, with what it holds, when the command ends. Only its owner may enter it.
class PrivateFolder {
public:
    PrivateFolder() {
        const auto base = std::filesystem::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / ("sonvaro-play-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace, error);
                path_ = std::move(candidate);
                return;
            }
        }
        throw std::runtime_error("cannot make a folder in " + base.string());
    }
    ~PrivateFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read \"" + escapeForOneLine(path) + "\"");
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw std::runtime_error("cannot read \"" + escapeForOneLine(path) + "\"");
    return bytes;
}

// What the player is asked to play: FILE, or its copy with the clicks in `folder`, where the
// passage moves with its notes past the count-in bar.
std::string practiceCopy(const Arguments& args, std::optional<PrivateFolder>& folder,
                         lyrabox_plugin::PlayOptions& options) {
    const std::vector<std::uint8_t> source = readWholeFile(args.file);
    const practice::PracticeFile file =
        practice::makePracticeFile(source, {options.startTick, args.countIn, args.metronome, std::nullopt});
    folder.emplace();
    const auto path = folder->path() / "practice.mid";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    // The loop goes back to the first note, not to the count-in.
    if (args.countIn && (options.fromTick || args.loop))
        options.fromTick = file.countIn.toPlayback(options.startTick);
    if (options.toTick) options.toTick = file.countIn.toPlayback(*options.toTick);
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

}  // namespace

int runPlayModule(std::span<char* const> arguments) {
    Arguments args;
    if (const auto status = parseArguments(kSyntax, arguments, args)) return *status;
    if (args.fromTick && args.toTick && *args.fromTick >= *args.toTick)
        return usageError(kSyntax, "--from-tick must come before --to-tick");

    PlayerSession session;
    if (args.wav) {
        if (const auto refusal = refuseOverwritingInput(identityOfPath(args.file), identityOfPath(*args.wav),
                                                        escapeForOneLine(*args.wav),
                                                        escapeForOneLine(args.file), "MIDI file")) {
            return fail(*refusal);
        }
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
    if (args.countIn || args.metronome) {
        try {
            file = practiceCopy(args, folder, options);
        } catch (const std::exception& e) {
            return fail(e.what());
        }
    }
    if (const auto error = session.load()) return fail(escapeForOneLine(*error));
    std::signal(SIGINT, noteSignal);
    std::signal(SIGTERM, noteSignal);
    return args.wav ? render(session, args, file, options) : playLive(session, file, options);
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
