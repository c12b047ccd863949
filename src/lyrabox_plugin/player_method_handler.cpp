#include "lyrabox_plugin/player_method_handler.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace lyrabox_plugin {

using sonvaro::channel::MethodCall;
using sonvaro::channel::MethodResult;
using sonvaro::channel::Value;
using sonvaro::channel::ValueMap;

namespace {

// The longest single wait "playstate" grants: a caller that wants longer asks again.
constexpr std::int64_t kLongestWaitMs = 10 * 60 * 1000;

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

const Value* Entry(const ValueMap& map, const char* key) {
    const auto entry = map.find(Value(key));
    return entry == map.end() ? nullptr : &entry->second;
}

void HandleRenderToWav(PlayerPlatform& platform, const ValueMap& arguments, MethodResult& result) {
    const Value* path = Entry(arguments, "path");
    const Value* wav = Entry(arguments, "wav");
    if (path == nullptr || path->GetIfString() == nullptr) {
        result.Error("playmusic", "no \"path\" text names the MIDI file to render");
        return;
    }
    if (wav->GetIfString() == nullptr) {
        result.Error("playmusic", "wav is not a text");
        return;
    }
    if (auto failure = platform.RenderToWav(*path->GetIfString(), *wav->GetIfString())) {
        result.Error("playmusic", *failure);
        return;
    }
    result.Success(Value("success"));
}

void HandlePlayMusic(PlayerPlatform& platform, const Value& arguments, MethodResult& result) {
    const auto* map = arguments.GetIfMap();
    if (map == nullptr) {
        result.Error("playmusic", "arguments is null");
        return;
    }
    if (Entry(*map, "wav") != nullptr) {
        HandleRenderToWav(platform, *map, result);
        return;
    }
    const Value* entry = Entry(*map, "path");
    if (entry == nullptr) {
        result.Success(Value("success"));
        return;
    }
    const std::string* path = entry->GetIfString();
    if (path == nullptr) {
        result.Error("playmusic", "path is not a text");
        return;
    }
    if (auto failure = platform.Play(*path)) {
        result.Error("playmusic", *failure);
        return;
    }
    result.Success(Value("success"));
}

void HandlePlayState(PlayerPlatform& platform, const Value& arguments, MethodResult& result) {
    std::int64_t waitMs = 0;
    if (const ValueMap* map = arguments.GetIfMap()) {
        if (const Value* wait = Entry(*map, "wait")) {
            const std::int32_t* ms32 = wait->GetIfInt32();
            const std::int64_t* ms64 = wait->GetIfInt64();
            if (ms32 == nullptr && ms64 == nullptr) {
                result.Error("playstate", "wait is not a whole number of milliseconds");
                return;
            }
            waitMs = std::clamp<std::int64_t>(ms32 != nullptr ? *ms32 : *ms64, 0, kLongestWaitMs);
        }
    }
    const auto playing = platform.WaitWhilePlaying(std::chrono::milliseconds(waitMs));
    if (!playing) {
        result.NotImplemented();
        return;
    }
    result.Success(Value(*playing ? "playing" : "stopped"));
}

void Dispatch(PlayerPlatform& platform, const MethodCall& call,
              std::unique_ptr<MethodResult>& result) {
    const std::string& method = call.method_name();
    if (method == "getPlatformVersion") {
        Trace("getPlatformVersion\n");
        result->Success(Value(platform.PlatformVersion()));
    } else if (method == "playmusic") {
        HandlePlayMusic(platform, call.arguments(), *result);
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
    } else if (method == "playstate") {
        HandlePlayState(platform, call.arguments(), *result);
    } else {
        result->NotImplemented();
    }
}

}  // namespace

PlayerPlatform::~PlayerPlatform() = default;

std::optional<std::string> PlayerPlatform::RenderToWav(const std::string&, const std::string&) {
    return "this player cannot render to WAV";
}

std::optional<bool> PlayerPlatform::WaitWhilePlaying(std::chrono::milliseconds) { return std::nullopt; }

void HandleMethodCall(PlayerPlatform& platform, const MethodCall& call,
                      std::unique_ptr<MethodResult> result) {
    Trace("HandleMethodCall\n");
    if (!result) return;
    try {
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

}  // namespace lyrabox_plugin
