// The "lyrabox_plugin" channel protocol, shared by the native players of every platform.
//
// HandleMethodCall decides what each method means and what it answers; a PlayerPlatform does the
// platform's own work (MCI on Windows, FluidSynth on Linux). Everything runs on the host's UI
// thread, with no locks: the pending "print" reply is one plain process-wide slot (one per plug-in
// library that links this code).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "channel/method_call.h"
#include "channel/method_result.h"

namespace lyrabox_plugin {

class PlayerPlatform {
public:
    virtual ~PlayerPlatform();
    // Reply text of "getPlatformVersion", e.g. "Windows 7".
    virtual std::string PlatformVersion() = 0;
    // Plays the file (UTF-8 path, never empty of meaning: passed exactly as received). Returns
    // std::nullopt once playback has started, or the error message to reply with.
    virtual std::optional<std::string> Play(const std::string& utf8Path) = 0;
    // The current working directory as UTF-8, or std::nullopt when it cannot be read.
    virtual std::optional<std::string> CurrentPath() = 0;
    // The process's command line, as the "main_args" reply text.
    virtual std::string CommandLine() = 0;
    // A fresh 36-character identifier text, or std::nullopt when none can be made (the platform
    // writes its own trace lines for both outcomes).
    virtual std::optional<std::string> CreateGuidText() = 0;

    // Abilities beyond the original protocol, for hosts without a window such as sonvaro-cli. A
    // player that lacks one keeps the default, which says so instead of pretending.
    //
    // Renders the MIDI file into a WAV file instead of the sound card; std::nullopt once the file
    // is complete, or the error message. Default: the error "this player cannot render to WAV".
    virtual std::optional<std::string> RenderToWav(const std::string& utf8MidiPath,
                                                   const std::string& utf8WavPath);
    // Whether the playback started by Play() is still sounding after waiting up to `limit` for its
    // end (zero: no wait). Default: std::nullopt, the player cannot tell.
    virtual std::optional<bool> WaitWhilePlaying(std::chrono::milliseconds limit);
};

// Answers one call of the protocol:
//   "getPlatformVersion" -> writes "getPlatformVersion\n"; success PlatformVersion()
//   "playmusic"          -> argument not a map: error "playmusic" / "arguments is null";
//                           no "path" text key: success "success", nothing played;
//                           "path" not a text: error "playmusic";
//                           Play() failed: error "playmusic" with its message; else success "success"
//   "curpath"            -> success CurrentPath(), or error "curpath"
//   "main_args"          -> success CommandLine()
//   "guid"               -> success CreateGuidText(), or error "guid"
//   "print"              -> held in the pending slot (replacing, and dropping, an earlier one)
//   anything else        -> not implemented
// and two additions that leave every reply above as it is:
//   "playmusic" {"path": P, "wav": W} -> RenderToWav(P, W): success "success" once W is complete,
//                           or error "playmusic"; blocks the calling thread while it renders
//   "playstate" [{"wait": ms}]        -> WaitWhilePlaying(ms): success "playing" or "stopped";
//                           not implemented when the player cannot tell; blocks while it waits
// Every call first writes "HandleMethodCall\n" to standard output. Never throws: a failure of the
// platform is answered as an error reply.
void HandleMethodCall(PlayerPlatform& platform, const sonvaro::channel::MethodCall& call,
                      std::unique_ptr<sonvaro::channel::MethodResult> result);

// Answers the held "print" call with success "MyWndProc .........." and empties the slot; does
// nothing when no call is held.
void AnswerPendingPrint();

// Whether a "print" call is waiting for its answer.
bool HasPendingPrint();

// Drops the held "print" call unanswered (the plug-in goes while its host still lives).
void DropPendingPrint();

}  // namespace lyrabox_plugin
