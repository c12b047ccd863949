// sonvaro-cli play FILE [--wav OUT.wav] [--speed PERCENT] [--loop]
//
// Plays FILE through the native player plug-in beside this program, over the channel
// "lyrabox_plugin" as the application does, and returns when the melody has ended (with --loop,
// when interrupted). With --wav the player renders into OUT.wav instead of the sound card, faster
// than real time, showing its progress on a terminal. --speed sets the player's tempo multiplier
// (25 to 400 percent of the file's tempo; the file itself is unchanged).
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
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "channel/method_result.h"
#include "channel/plugin_loader.h"
#include "channel/plugin_registrar.h"
#include "channel/standard_method_codec.h"
#include "channel/value.h"
#include "cli/commands.h"

namespace sonvaro::cli {

namespace {

using channel::MethodChannel;
using channel::Value;
using channel::ValueMap;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUsage = "usage: sonvaro-cli play FILE [--wav OUT.wav] [--speed PERCENT] [--loop]";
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

struct Reply {
    enum class Kind { None, Success, Error, NotImplemented };
    Kind kind = Kind::None;
    Value value;
    std::string code;
    std::string message;
};

void call(const MethodChannel& channel, const std::string& method, Value arguments,
          std::shared_ptr<Reply> reply) {
    channel.InvokeMethod(method, std::move(arguments),
                         std::make_unique<channel::MethodResultFunctions>(
                             [reply](const Value& value) {
                                 reply->kind = Reply::Kind::Success;
                                 reply->value = value;
                             },
                             [reply](const std::string& code, const std::string& message, const Value*) {
                                 reply->kind = Reply::Kind::Error;
                                 reply->code = code;
                                 reply->message = message.empty() ? code : message;
                             },
                             [reply] { reply->kind = Reply::Kind::NotImplemented; }));
}

int fail(const std::string& message) {
    std::cout.flush();
    std::cerr << "sonvaro-cli play: " << message << '\n';
    return 1;
}

int failedReply(const Reply& reply, const std::string& method) {
    switch (reply.kind) {
    case Reply::Kind::Error: return fail(reply.message);
    case Reply::Kind::NotImplemented: return fail("the player does not implement \"" + method + "\"");
    default: return fail("the player did not answer \"" + method + "\"");
    }
}

const Value* entry(const Value& map, const char* key) {
    const ValueMap* m = map.GetIfMap();
    if (m == nullptr) return nullptr;
    const auto found = m->find(Value(key));
    return found == m->end() ? nullptr : &found->second;
}

std::int64_t wholeNumber(const Value* value) {
    if (value == nullptr) return 0;
    if (const auto* n = value->GetIfInt64()) return *n;
    if (const auto* n = value->GetIfInt32()) return *n;
    return 0;
}

struct Arguments {
    std::string file;
    std::optional<std::string> wav;
    std::optional<int> speed;
    bool loop = false;
};

std::optional<Arguments> parse(std::span<char* const> args) {
    Arguments parsed;
    std::vector<std::string> positional;
    const auto usageError = [](const std::string& message) {
        std::cerr << "sonvaro-cli play: " << message << '\n' << kUsage << '\n';
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--wav") {
            if (i + 1 >= args.size()) return usageError("--wav needs a file name");
            parsed.wav = args[++i];
        } else if (a == "--speed") {
            if (i + 1 >= args.size()) return usageError("--speed needs a percent from 25 to 400");
            const std::string_view text = args[++i];
            int percent = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), percent);
            if (error != std::errc() || end != text.data() + text.size() || percent < 25 || percent > 400) {
                return usageError("--speed needs a percent from 25 to 400, not \"" + std::string(text) +
                                  "\"");
            }
            parsed.speed = percent;
        } else if (a == "--loop") {
            parsed.loop = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("unknown option " + std::string(a));
        } else {
            positional.emplace_back(a);
        }
    }
    if (positional.size() != 1) {
        std::cerr << kUsage << '\n';
        return std::nullopt;
    }
    if (parsed.loop && parsed.wav) return usageError("--loop cannot be used with --wav (a render must end)");
    parsed.file = positional[0];
    return parsed;
}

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

}  // namespace

int runPlay(std::span<char* const> args) {
    const auto parsed = parse(args);
    if (!parsed) return 1;

    TaskQueue queue;
    // The registrar goes first (it owns the plug-in, which stops any sound), then the messenger.
    channel::Messenger messenger([&queue](std::function<void()> task) { queue.post(std::move(task)); });
    channel::PluginRegistrar registrar(&messenger);
    try {
        channel::PluginLoader::Load(channel::PluginLoader::ExecutableDirectory() /
                                        channel::PluginLoader::PlatformLibraryFileName(kPluginBaseName),
                                    kPluginExport, registrar);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    const MethodChannel player(&messenger, "lyrabox_plugin", &channel::StandardMethodCodec::GetInstance());

    std::signal(SIGINT, noteSignal);
    std::signal(SIGTERM, noteSignal);

    ValueMap request{{Value("path"), Value(parsed->file)}};
    if (parsed->wav) request.emplace(Value("wav"), Value(*parsed->wav));
    if (parsed->speed) request.emplace(Value("speed"), Value(std::int32_t{*parsed->speed}));
    if (parsed->loop) request.emplace(Value("loop"), Value(true));
    auto played = std::make_shared<Reply>();
    call(player, "playmusic", Value(std::move(request)), played);

    ProgressLine progress(parsed->wav.value_or(std::string()));
    std::shared_ptr<Reply> state;
    std::shared_ptr<Reply> stopped;
    auto nextPoll = Clock::now();
    while (true) {
        queue.runFor(kPollPeriod);
        if (caughtSignal != 0 && !stopped) {
            stopped = std::make_shared<Reply>();
            call(player, "stop", Value(), stopped);
        }
        if (stopped) {
            // A render answers "cancelled" once its unfinished file is gone; a playback is silent
            // once "stop" is answered.
            const bool renderEnded = !parsed->wav || played->kind != Reply::Kind::None;
            if (stopped->kind != Reply::Kind::None && renderEnded) {
                progress.finish();
                std::cout.flush();
                std::cerr << "sonvaro-cli play: interrupted"
                          << (parsed->wav ? ", " + *parsed->wav + " not written" : "") << '\n';
                return 128 + static_cast<int>(caughtSignal);
            }
            continue;
        }
        if (parsed->wav) {
            if (played->kind != Reply::Kind::None) {
                progress.finish();
                return played->kind == Reply::Kind::Success ? 0 : failedReply(*played, "playmusic");
            }
        } else if (played->kind == Reply::Kind::None) {
            continue;
        } else if (played->kind != Reply::Kind::Success) {
            return failedReply(*played, "playmusic");
        }
        if (state && state->kind != Reply::Kind::None) {
            if (state->kind != Reply::Kind::Success) return failedReply(*state, "position");
            const Value* name = entry(state->value, "state");
            const bool going = name != nullptr && (*name == Value("playing") || *name == Value("rendering"));
            if (!going && !parsed->wav) return 0;
            progress.show(wholeNumber(entry(state->value, "tick")),
                          wholeNumber(entry(state->value, "endTick")));
            state.reset();
        }
        if (!state && Clock::now() >= nextPoll) {
            nextPoll = Clock::now() + kPollPeriod;
            state = std::make_shared<Reply>();
            call(player, "position", Value(), state);
        }
    }
}

}  // namespace sonvaro::cli
