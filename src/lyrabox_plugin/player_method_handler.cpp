#include "lyrabox_plugin/player_method_handler.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

namespace sonvaro::lyrabox_plugin {

using sonvaro::channel::MethodCall;
using sonvaro::channel::MethodResult;
using sonvaro::channel::Value;
using sonvaro::channel::ValueMap;

namespace {

// The reply handle of the one "print" call waiting for the host window's next message, owned by
// this slot. Touched only on the UI thread. A plain pointer, not a smart one: an object with a
// destructor here would be set up when the library loads and torn down when it unloads, after the
// host may have destroyed the messenger that the reply would go to.
MethodResult* pendingPrintResult = nullptr;

// Trace lines are flushed at once: the host's standard output is often a pipe, and a trace that
// arrives after the event it describes is of little use.
void Trace(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

// A failure with the player's word for it carries the details {"reason": word}; code and
// message stay what they always were.
void ReplyError(MethodResult& result, const std::string& code, const std::string& message,
                const std::string& reason) {
    const auto details = ReasonDetails(reason);
    result.Error(code, message, details ? &*details : nullptr);
}

// The reply of a practice control: success, or its method's error with the player's word for it.
void ReplyControl(MethodResult& result, const char* method, const std::optional<PlayFailure>& failure) {
    if (failure) {
        ReplyError(result, method, failure->message, failure->reason);
    } else {
        result.Success(Value("success"));
    }
}

// The speed percent a call asks for, or the message why it is none.
std::optional<int> SpeedPercent(const Value& value, std::string& error) {
    const auto percent = WholeNumber(value);
    if (!percent || *percent < kMinSpeedPercent || *percent > kMaxSpeedPercent) {
        error = "speed must be a whole percent from " + std::to_string(kMinSpeedPercent) + " to " +
                std::to_string(kMaxSpeedPercent);
        return std::nullopt;
    }
    return static_cast<int>(*percent);
}

// The optional keys of "playmusic", checked all before anything is played.
struct PlayRequest {
    PlayOptions options;
    const std::string* wav = nullptr;
};

std::optional<PlayRequest> ReadPlayRequest(const ValueMap& map, std::string& error) {
    PlayRequest request;
    if (const Value* start = Entry(map, "startTick")) {
        const auto tick = WholeNumber(*start);
        if (!tick || *tick < 0) {
            error = "startTick must be a whole number of ticks, 0 or more";
            return std::nullopt;
        }
        request.options.startTick = *tick;
    }
    if (const Value* speed = Entry(map, "speed")) {
        request.options.speedPercent = SpeedPercent(*speed, error);
        if (!request.options.speedPercent) return std::nullopt;
    }
    if (const Value* loop = Entry(map, "loop")) {
        const bool* flag = loop->GetIfBool();
        if (flag == nullptr) {
            error = "loop must be true or false";
            return std::nullopt;
        }
        request.options.loop = *flag;
    }
    for (const auto& [key, end] :
         {std::pair{"fromTick", &request.options.fromTick}, std::pair{"toTick", &request.options.toTick}}) {
        if (const Value* value = Entry(map, key)) {
            const auto tick = WholeNumber(*value);
            if (!tick || *tick < 0) {
                error = std::string(key) + " must be a whole number of ticks, 0 or more";
                return std::nullopt;
            }
            *end = *tick;
        }
    }
    if (request.options.fromTick && request.options.toTick &&
        *request.options.fromTick >= *request.options.toTick) {
        error = "fromTick must come before toTick";
        return std::nullopt;
    }
    if (const Value* wav = Entry(map, "wav")) {
        request.wav = wav->GetIfString();
        if (request.wav == nullptr) {
            error = "wav is not a text";
            return std::nullopt;
        }
    }
    return request;
}

void HandlePlayMusic(PlayerPlatform& platform, const Value& arguments,
                     std::unique_ptr<MethodResult>& result) {
    const auto* map = arguments.GetIfMap();
    if (map == nullptr) {
        result->Error("playmusic", "arguments is null");
        return;
    }
    const Value* entry = Entry(*map, "path");
    if (entry == nullptr) {
        result->Success(Value("success"));
        return;
    }
    const std::string* path = entry->GetIfString();
    if (path == nullptr) {
        result->Error("playmusic", "path is not a text");
        return;
    }
    std::string error;
    const auto request = ReadPlayRequest(*map, error);
    if (!request) {
        result->Error("playmusic", error);
        return;
    }
    if (request->wav != nullptr) {
        const PlayOptions& options = request->options;
        RenderRequest render{*path,
                             *request->wav,
                             options.startTick,
                             options.speedPercent,
                             options.fromTick,
                             options.toTick,
                             options.loop.value_or(false)};
        // The handle moves into the completion, which may run on the platform's worker thread.
        std::shared_ptr<MethodResult> held(std::move(result));
        platform.StartRender(render, [held](std::optional<PlayerFailure> failure) {
            if (failure) {
                ReplyError(*held, failure->code, failure->message, failure->reason);
            } else {
                held->Success(Value("success"));
            }
        });
        return;
    }
    if (auto failure = platform.Play(*path, request->options)) {
        ReplyError(*result, "playmusic", failure->message, failure->reason);
        return;
    }
    result->Success(Value("success"));
}

void HandleSetSpeed(PlayerPlatform& platform, const Value& arguments, MethodResult& result) {
    const ValueMap* map = arguments.GetIfMap();
    const Value* speed = map != nullptr ? Entry(*map, "speed") : nullptr;
    std::string error = "no \"speed\" in the arguments";
    const auto percent = speed != nullptr ? SpeedPercent(*speed, error) : std::nullopt;
    if (!percent) {
        result.Error("setspeed", error);
        return;
    }
    if (auto failure = platform.SetSpeed(*percent)) {
        result.Error("setspeed", *failure);
        return;
    }
    result.Success(Value("success"));
}

void HandleSetLoop(PlayerPlatform& platform, const Value& arguments, MethodResult& result) {
    const ValueMap* map = arguments.GetIfMap();
    const Value* loop = map != nullptr ? Entry(*map, "loop") : nullptr;
    const bool* flag = loop != nullptr ? loop->GetIfBool() : nullptr;
    if (flag == nullptr) {
        result.Error("setloop", "loop must be true or false");
        return;
    }
    platform.SetLoop(*flag);
    result.Success(Value("success"));
}

void HandleSeek(PlayerPlatform& platform, const Value& arguments, MethodResult& result) {
    const ValueMap* map = arguments.GetIfMap();
    const Value* entry = map != nullptr ? Entry(*map, "tick") : nullptr;
    const auto tick = entry != nullptr ? WholeNumber(*entry) : std::nullopt;
    if (!tick || *tick < 0) {
        result.Error("seek", "tick must be a whole number of ticks, 0 or more");
        return;
    }
    ReplyControl(result, "seek", platform.Seek(*tick));
}

// The calls that act on the player, run where the platform runs them (RunPlayerCall).
bool IsPlayerCall(const std::string& method) {
    for (const char* name :
         {"playmusic", "stop", "position", "setspeed", "setloop", "pause", "resume", "seek", "playstate"}) {
        if (method == name) return true;
    }
    return false;
}

void DispatchPlayerCall(PlayerPlatform& platform, const std::string& method, const Value& arguments,
                        std::unique_ptr<MethodResult>& result) {
    if (method == "playmusic") {
        HandlePlayMusic(platform, arguments, result);
    } else if (method == "stop") {
        platform.Stop();
        result->Success(Value("success"));
    } else if (method == "position") {
        result->Success(PositionToValue(platform.Position()));
    } else if (method == "setspeed") {
        HandleSetSpeed(platform, arguments, *result);
    } else if (method == "setloop") {
        HandleSetLoop(platform, arguments, *result);
    } else if (method == "pause") {
        ReplyControl(*result, "pause", platform.Pause());
    } else if (method == "resume") {
        ReplyControl(*result, "resume", platform.Resume());
    } else if (method == "seek") {
        HandleSeek(platform, arguments, *result);
    } else if (method == "playstate") {
        const bool playing = platform.Position().state == PlayerPosition::State::Playing;
        result->Success(Value(playing ? "playing" : "stopped"));
    }
}

// A reply worked out on the player's thread, kept until it is delivered on the host's.
class HeldReply : public MethodResult {
public:
    void DeliverTo(MethodResult& result) const {
        switch (kind_) {
        case Kind::Success: result.Success(value_); break;
        case Kind::Error: result.Error(code_, message_, hasDetails_ ? &details_ : nullptr); break;
        case Kind::NotImplemented: result.NotImplemented(); break;
        case Kind::None: break;  // never answered: neither is the call
        }
    }

protected:
    void SuccessInternal(const Value& value) override {
        kind_ = Kind::Success;
        value_ = value;
    }
    void ErrorInternal(const std::string& code, const std::string& message, const Value* details) override {
        kind_ = Kind::Error;
        code_ = code;
        message_ = message;
        if (details != nullptr) {
            details_ = *details;
            hasDetails_ = true;
        }
    }
    void NotImplementedInternal() override { kind_ = Kind::NotImplemented; }

private:
    enum class Kind { None, Success, Error, NotImplemented };
    Kind kind_ = Kind::None;
    Value value_;
    std::string code_;
    std::string message_;
    Value details_;
    bool hasDetails_ = false;
};

// Runs a player call where the platform runs them and answers it on the host's thread, through a
// HeldReply.
void RunPlayerCall(PlayerPlatform& platform, const MethodCall& call, std::unique_ptr<MethodResult>& result) {
    std::shared_ptr<MethodResult> target(std::move(result));
    platform.RunPlayerCall([&platform, method = call.method_name(), arguments = call.arguments(), target] {
        auto held = std::make_shared<HeldReply>();
        std::unique_ptr<MethodResult> handle(held.get());
        try {
            DispatchPlayerCall(platform, method, arguments, handle);
        } catch (const std::exception& error) {
            if (!held->answered()) held->Error(method, error.what());
        } catch (...) {
            if (!held->answered()) held->Error(method, "unknown failure");
        }
        (void)handle.release();  // `held` owns it
        platform.AnswerOnHostThread([held, target] { held->DeliverTo(*target); });
    });
}

// A render: "playmusic" with a path and "wav". Its completion answers the call itself, from the
// platform's render thread, so it starts on the calling thread.
bool IsRender(const MethodCall& call) {
    if (call.method_name() != "playmusic") return false;
    const auto* map = call.arguments().GetIfMap();
    return map != nullptr && Entry(*map, "path") != nullptr && Entry(*map, "wav") != nullptr;
}

void Dispatch(PlayerPlatform& platform, const MethodCall& call, std::unique_ptr<MethodResult>& result) {
    const std::string& method = call.method_name();
    if (IsRender(call)) {
        HandlePlayMusic(platform, call.arguments(), result);
    } else if (IsPlayerCall(method)) {
        RunPlayerCall(platform, call, result);
    } else if (method == "getPlatformVersion") {
        Trace("getPlatformVersion\n");
        result->Success(Value(platform.PlatformVersion()));
    } else if (method == "curpath") {
        if (auto path = platform.CurrentPath()) {
            result->Success(Value(*path));
        } else {
            result->Error("curpath", "the current directory cannot be read");
        }
    } else if (method == "main_args") {
        result->Success(Value(platform.CommandLine()));
    } else if (method == "guid") {
        if (auto guid = platform.CreateGuidText()) {
            result->Success(Value(*guid));
        } else {
            result->Error("guid", "no identifier could be made");
        }
    } else if (method == "print") {
        delete std::exchange(pendingPrintResult, result.release());
    } else {
        result->NotImplemented();
    }
}

}  // namespace

PlayerPlatform::~PlayerPlatform() = default;

bool PlayerPlatform::AcceptsCallsOnThisThread() const { return true; }

void PlayerPlatform::StartRender(const RenderRequest&, RenderDone done) {
    done(PlayerFailure{"playmusic", "this player cannot render to WAV", ""});
}

void PlayerPlatform::AttachToHost(sonvaro::channel::PluginRegistrar&) {}

std::optional<PlayFailure> PlayerPlatform::Pause() { return PlayFailure("this player cannot pause"); }
std::optional<PlayFailure> PlayerPlatform::Resume() { return PlayFailure("this player cannot resume"); }
std::optional<PlayFailure> PlayerPlatform::Seek(std::int64_t) {
    return PlayFailure("this player cannot seek");
}

void PlayerPlatform::RunPlayerCall(std::function<void()> work) { work(); }

void PlayerPlatform::AnswerOnHostThread(std::function<void()> answer) { answer(); }

void HandleMethodCall(PlayerPlatform& platform, const MethodCall& call,
                      std::unique_ptr<MethodResult> result) {
    // Hosts poll "position" many times a second; its trace would bury every other line.
    if (call.method_name() != "position") Trace("HandleMethodCall\n");
    if (!result) return;
    try {
        if (!platform.AcceptsCallsOnThisThread()) {
            // Answering success for something not done would be worse than no answer: say why.
            ReplyError(*result, call.method_name(),
                       "lyrabox_plugin takes calls on its host's UI thread only: \"" + call.method_name() +
                           "\" came on another thread and was not carried out",
                       reason::kWrongThread);
            return;
        }
        Dispatch(platform, call, result);
    } catch (const std::exception& error) {
        // Still held unless it went to the print slot: the caller must hear of the failure.
        if (result) result->Error(call.method_name(), error.what());
    } catch (...) {
        if (result) result->Error(call.method_name(), "unknown failure");
    }
}

void AnswerPendingPrint() {
    if (!pendingPrintResult) return;
    // Empty the slot first: answering may run the caller's callback, which may send "print" again.
    std::unique_ptr<MethodResult> held(std::exchange(pendingPrintResult, nullptr));
    held->Success(Value("MyWndProc .........."));
}

void DropPendingPrint() { delete std::exchange(pendingPrintResult, nullptr); }

bool HasPendingPrint() { return pendingPrintResult != nullptr; }

}  // namespace sonvaro::lyrabox_plugin
