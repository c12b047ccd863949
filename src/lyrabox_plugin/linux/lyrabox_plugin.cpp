#include "lyrabox_plugin/linux/lyrabox_plugin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "channel/method_channel.h"
#include "channel/standard_method_codec.h"
#include "lyrabox_plugin/player_method_handler.h"

namespace lyrabox_plugin {

using sonvaro::channel::MethodCall;
using sonvaro::channel::MethodResult;
using sonvaro::channel::Value;
using sonvaro::channel::ValueMap;

namespace {

constexpr const char* kChannelName = "lyrabox_plugin";

// The longest single wait "playstate" grants: a caller that wants longer asks again.
constexpr std::int64_t kLongestWaitMs = 10 * 60 * 1000;

// The shared dispatch traces every call it sees; the additions handled here trace the same way.
void TraceCall() {
    std::fputs("HandleMethodCall\n", stdout);
    std::fflush(stdout);
}

const Value* Entry(const ValueMap& map, const char* key) {
    const auto entry = map.find(Value(key));
    return entry == map.end() ? nullptr : &entry->second;
}

std::optional<std::int64_t> Integer(const Value& value) {
    if (const auto* v = value.GetIfInt32()) return *v;
    if (const auto* v = value.GetIfInt64()) return *v;
    return std::nullopt;
}

}  // namespace

LyraboxPlugin::LyraboxPlugin() = default;

LyraboxPlugin::~LyraboxPlugin() = default;

void LyraboxPlugin::RegisterWithRegistrar(sonvaro::channel::PluginRegistrar* registrar) {
    const auto& codec = sonvaro::channel::StandardMethodCodec::GetInstance();
    {
        sonvaro::channel::MethodChannel channel(registrar->messenger(), kChannelName, &codec);
        auto plugin = std::make_unique<LyraboxPlugin>();
        LyraboxPlugin* target = plugin.get();
        channel.SetMethodCallHandler([target](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            target->HandleMethodCall(call, std::move(result));
        });
        // Loading the SoundFont takes a noticeable moment; by the user's first "play" it is done.
        target->platform().StartLoading();
        registrar->AddPlugin(std::move(plugin));
    }  // the channel object goes; its handler stays with the messenger

    // No window procedure to take over here: the host tells us of its window's events instead,
    // and the next one answers a held "print".
    registrar->AddWindowEventHook([](std::uint32_t) {
        try {
            AnswerPendingPrint();
        } catch (...) {
            // A failed reply must not disturb the host's event handling.
        }
    });
}

void LyraboxPlugin::HandleMethodCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    const std::string& method = call.method_name();
    const ValueMap* map = call.arguments().GetIfMap();
    const bool render = method == "playmusic" && map != nullptr && Entry(*map, "wav") != nullptr;
    if (!render && method != "playstate") {
        lyrabox_plugin::HandleMethodCall(platform_, call, std::move(result));
        return;
    }
    TraceCall();
    if (!result) return;
    try {
        if (render) {
            RenderToWav(*map, *result);
        } else {
            ReportPlayState(call.arguments(), *result);
        }
    } catch (const std::exception& error) {
        result->Error(method, error.what());
    } catch (...) {
        result->Error(method, "unknown failure");
    }
}

void LyraboxPlugin::RenderToWav(const ValueMap& arguments, MethodResult& result) {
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
    if (auto failure = platform_.RenderToWav(*path->GetIfString(), *wav->GetIfString())) {
        result.Error("playmusic", *failure);
        return;
    }
    result.Success(Value("success"));
}

void LyraboxPlugin::ReportPlayState(const Value& arguments, MethodResult& result) {
    std::int64_t waitMs = 0;
    if (const ValueMap* map = arguments.GetIfMap()) {
        if (const Value* wait = Entry(*map, "wait")) {
            const auto ms = Integer(*wait);
            if (!ms) {
                result.Error("playstate", "wait is not a whole number of milliseconds");
                return;
            }
            waitMs = std::clamp<std::int64_t>(*ms, 0, kLongestWaitMs);
        }
    }
    const bool playing = waitMs > 0 ? !platform_.WaitUntilStopped(std::chrono::milliseconds(waitMs))
                                    : platform_.IsPlaying();
    result.Success(Value(playing ? "playing" : "stopped"));
}

}  // namespace lyrabox_plugin

extern "C" SONVARO_PLUGIN_EXPORT void LyraboxPluginRegisterWithRegistrar(
    SonvaroPluginRegistrarRef registrar) noexcept {
    // No exception may reach the host through a C function.
    try {
        auto* object = sonvaro::channel::PluginRegistrar::FromHandle(registrar);
        if (object != nullptr) lyrabox_plugin::LyraboxPlugin::RegisterWithRegistrar(object);
    } catch (...) {
    }
}
