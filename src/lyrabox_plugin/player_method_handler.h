// The "lyrabox_plugin" channel protocol, shared by the native players of every platform.
//
// HandleMethodCall decides what each method means and what it answers; a PlayerPlatform does the
// platform's own work (MCI on Windows, FluidSynth on Linux). Calls arrive on the host's UI thread
// and every one is answered before HandleMethodCall returns, except two: "print" waits for the
// host window's next event, and a WAV render is answered from the platform's worker thread when
// the file is complete (the messenger's task runner carries that reply back to the UI thread).
// The pending "print" reply is one plain process-wide slot, touched on the UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "channel/method_call.h"
#include "channel/method_result.h"
#include "channel/plugin_registrar.h"
#include "lyrabox_plugin/player_protocol.h"

namespace sonvaro::lyrabox_plugin {

struct PlayFailure {
    PlayFailure() = default;
    PlayFailure(std::string text, std::string why = std::string())
        : message(std::move(text)), reason(std::move(why)) {}
    PlayFailure(const char* text) : message(text) {}

    std::string message;
    std::string reason;  // one of reason::k..., or empty when the player has no word for it
};

// A render cannot go on for ever: a looped one plays its loop this many times.
inline constexpr int kRenderedLoopPasses = 3;

struct RenderRequest {
    std::string midiPath;  // UTF-8, as received
    std::string wavPath;   // UTF-8, as received
    std::int64_t startTick = 0;
    std::optional<int> speedPercent;
    std::optional<std::int64_t> fromTick;  // the passage, as for a playback
    std::optional<std::int64_t> toTick;
    bool loop = false;  // kRenderedLoopPasses times
};

// Called exactly once, on any thread: std::nullopt when the WAV file is complete, else how it failed
// (code "playmusic", or "cancelled" when "stop" ended it).
using RenderDone = std::function<void(std::optional<PlayerFailure> failure)>;

class PlayerPlatform {
public:
    virtual ~PlayerPlatform();
    // Whether the player may be called on the calling thread. A player bound to its host's UI
    // thread says no on every other one, and such a call is refused before anything is done.
    // Default: every thread.
    virtual bool AcceptsCallsOnThisThread() const;
    // Reply text of "getPlatformVersion", e.g. "Windows 7".
    virtual std::string PlatformVersion() = 0;
    // Plays the file (UTF-8 path, passed exactly as received), replacing the playback in progress
    // and any render. Returns std::nullopt once playback has started, or what to reply with (the
    // message and, when the player has a word for it, the reason). Returns promptly: the melody
    // plays on without the caller.
    virtual std::optional<PlayFailure> Play(const std::string& utf8Path, const PlayOptions& options) = 0;
    // Silences and ends the playback in progress, and cancels a render (whose reply then says
    // "cancelled"). Nothing to stop is fine.
    virtual void Stop() = 0;
    // Where the playback or the render is; answered at once.
    virtual PlayerPosition Position() = 0;
    // The speed of the playback in progress and of later ones (kMinSpeedPercent..kMaxSpeedPercent,
    // checked by the caller). Returns the error message when the player cannot change it.
    virtual std::optional<std::string> SetSpeed(int percent) = 0;
    // Whether the playback in progress and later ones start again at their end.
    virtual void SetLoop(bool loop) = 0;
    // The current working directory as UTF-8, or std::nullopt when it cannot be read.
    virtual std::optional<std::string> CurrentPath() = 0;
    // The process's command line, as the "main_args" reply text.
    virtual std::string CommandLine() = 0;
    // A fresh 36-character identifier text, or std::nullopt when none can be made (the platform
    // writes its own trace lines for both outcomes).
    virtual std::optional<std::string> CreateGuidText() = 0;

    // Renders the MIDI file into a WAV file instead of the sound card, off the calling thread;
    // `done` learns how it ended. Default: done({"playmusic", "this player cannot render to WAV"})
    // at once.
    virtual void StartRender(const RenderRequest& request, RenderDone done);

    // Joins the host once the plug-in serves the channel: whatever the player needs of the host
    // beyond the channel (the Windows player hooks the host's active window, the Linux player
    // listens for the window's events and starts loading its synthesizer). Both answer a held
    // "print" at the window's next event. Default: nothing.
    virtual void AttachToHost(sonvaro::channel::PluginRegistrar& registrar);

    // The practice controls, each consulting the player's state (player_state.h): pause and seek
    // act on a playback that plays or is paused, resume on a paused one; else each returns the
    // refusal with its reason (not-playing, not-paused), and nothing changes. The defaults say
    // the player has no such control.
    // Holds the playback in progress where it is, silencing it.
    virtual std::optional<PlayFailure> Pause();
    // Goes on from where Pause() (or a Seek() while paused) left it.
    virtual std::optional<PlayFailure> Resume();
    // Moves the playback in progress, playing or paused, to `tick` of its file, brought into its
    // passage (IntoPassage).
    virtual std::optional<PlayFailure> Seek(std::int64_t tick);

    // Where the player's own calls run: "playmusic", "stop", "position", "playstate", the settings
    // and the practice controls. By default at once, on the calling thread. A player with a thread
    // of its own hands `work` to it and returns at once; the works run one after another in the
    // order they were handed over, so their answers keep the order of the calls.
    virtual void RunPlayerCall(std::function<void()> work);
    // Runs `answer` on the host's UI thread, the one that delivered the call (the only thread on
    // which a reply handle may be used). By default at once: the default RunPlayerCall runs there.
    virtual void AnswerOnHostThread(std::function<void()> answer);
};

// Answers one call of the protocol:
//   "getPlatformVersion" -> writes "getPlatformVersion\n"; success PlatformVersion()
//   "playmusic"          -> argument not a map: error "playmusic" / "arguments is null";
//                           no "path" key: success "success", nothing played (whatever else the
//                           map holds); "path" not a text: error "playmusic";
//                           optional "startTick" (int >= 0), "speed" (int 25..400), "loop" (bool),
//                           "wav" (text), "fromTick" / "toTick" (ints >= 0, from before to: the
//                           passage): any of them of another kind or out of range is the error
//                           "playmusic", nothing played;
//                           with "wav": StartRender(), answered when it ends (success "success",
//                           error "playmusic" with the details {"reason": word} when it gave one,
//                           or error "cancelled");
//                           else Play(): error "playmusic" with its message, and the details
//                           {"reason": word} when it gave one; or success "success"
//   "stop"               -> Stop(); success "success"
//   "pause"              -> Pause(); success "success", else error "pause" with the details
//                           {"reason": word} when it gave one ("not-playing")
//   "resume"             -> Resume(); success "success", else error "resume" (reason
//                           "not-paused")
//   "seek"               -> {"tick": int >= 0}: Seek(); success "success", else error "seek"
//                           (reason "not-playing")
//   "position"           -> success {"state": "playing"|"stopped"|"rendering"|"paused", "tick": int64,
//                           "endTick": int64, "speed": int32, "loop": bool}
//   "setspeed"           -> {"speed": int 25..400}: SetSpeed(); success "success", else error
//                           "setspeed"
//   "setloop"            -> {"loop": bool}: SetLoop(); success "success", else error "setloop"
//   "playstate"          -> success "playing" while a playback sounds, else "stopped"; never
//                           waits (a "wait" argument is accepted and ignored: callers poll)
//   "curpath"            -> success CurrentPath(), or error "curpath"
//   "main_args"          -> success CommandLine()
//   "guid"               -> success CreateGuidText(), or error "guid"
//   "print"              -> held in the pending slot (replacing, and dropping, an earlier one)
//   anything else        -> not implemented
// Every call but "position" (which hosts poll) first writes "HandleMethodCall\n" to standard
// output. A call on a thread the platform does not accept (AcceptsCallsOnThisThread) is answered
// with the error <method name> and the details {"reason": "wrong-thread"}, and nothing is done.
// Never throws: a failure of the platform is answered as an error reply.
void HandleMethodCall(PlayerPlatform& platform, const sonvaro::channel::MethodCall& call,
                      std::unique_ptr<sonvaro::channel::MethodResult> result);

// Answers the held "print" call with success "MyWndProc .........." and empties the slot; does
// nothing when no call is held.
void AnswerPendingPrint();

// Whether a "print" call is waiting for its answer.
bool HasPendingPrint();

// Drops the held "print" call unanswered (the plug-in goes while its host still lives).
void DropPendingPrint();

}  // namespace sonvaro::lyrabox_plugin
