#include "lyrabox_plugin/player_method_handler.h"

#include <cstdio>
#include <exception>

namespace lyrabox_plugin {

using sonvaro::channel::MethodCall;
using sonvaro::channel::MethodResult;
using sonvaro::channel::Value;

namespace {

// The reply handle of the one "print" call waiting for the host window's next message. Touched
// only on the UI thread.
std::unique_ptr<MethodResult> pendingPrintResult;

// Trace lines are flushed at once: the host's standard output is often a pipe, and a trace that
// arrives after the event it describes is of little use.
void Trace(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

void HandlePlayMusic(PlayerPlatform& platform, const Value& arguments, MethodResult& result) {
    const auto* map = arguments.GetIfMap();
    if (map == nullptr) {
        result.Error("playmusic", "arguments is null");
        return;
    }
    const auto entry = map->find(Value("path"));
    if (entry == map->end()) {
        result.Success(Value("success"));
        return;
    }
    const std::string* path = entry->second.GetIfString();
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
        pendingPrintResult = std::move(result);
    } else {
        result->NotImplemented();
    }
}

}  // namespace

PlayerPlatform::~PlayerPlatform() = default;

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
    std::unique_ptr<MethodResult> held = std::move(pendingPrintResult);
    held->Success(Value("MyWndProc .........."));
}

bool HasPendingPrint() { return pendingPrintResult != nullptr; }

}  // namespace lyrabox_plugin
