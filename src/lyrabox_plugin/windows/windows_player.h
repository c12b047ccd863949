// The Windows side of the player protocol: MCI playback behind each method (the system services
// it uses are in windows_system.h).
//
// Threading: bound to the thread that made it (the host's UI thread), whose calls the channel's
// handler takes; calls from any other thread are refused before anything is done. The player's
// own calls run on a PlayerThread of the player's own, which owns the MCI device and the window
// MCI notifies: reading, checking and copying a file and MCI's open never hold the host's window,
// and the answers reach the host's UI thread through a Mailbox there, in the order of the calls.
// Called directly (as the tests do), each method runs on the calling thread.
//
// Each player opens its own MCI device under an alias of its own and plays its own private copy:
// two registrations in one process never touch each other's playback.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lyrabox_plugin/midi_timing.h"
#include "lyrabox_plugin/player_method_handler.h"
#include "lyrabox_plugin/player_state.h"
#include "lyrabox_plugin/windows/player_thread.h"
#include "lyrabox_plugin/windows/windows_system.h"

namespace sonvaro::lyrabox_plugin {

// Milliseconds for MCI's "from", "to" and "seek": whole milliseconds, 0 for nothing or less, and at
// most the largest position MCI can name (its positions are 32-bit).
std::uint32_t MciMilliseconds(double seconds);
// A tick of the file as MCI's position in milliseconds: a tick past the file's end is its end (a
// start there plays nothing, and never overflows into a start from the beginning).
std::uint32_t MciPositionOf(const MidiTiming& timing, std::int64_t tick);

// The tempo MCI's sequencer is set to for `speedPercent` of a file whose first tempo is
// `microsPerQuarter` (quarters per minute, at least 1).
int SequencerTempo(std::int64_t microsPerQuarter, int speedPercent);

class WindowsPlayerPlatform : public PlayerPlatform {
public:
    // The MCI alias of the first player in a process; the others add "_<n>", the lowest n no
    // living player holds.
    static constexpr const wchar_t* kAlias = L"lyrabox_plugin_music";

    // Binds the player to the calling thread, starts its player thread, takes an alias, and
    // removes stale copies (RemoveStaleCopies).
    WindowsPlayerPlatform();
    // From any thread: stops the playback, closes the device and removes the copy (on the player
    // thread, after the call in progress), drops the calls still waiting, and frees the alias.
    ~WindowsPlayerPlatform() override;
    WindowsPlayerPlatform(const WindowsPlayerPlatform&) = delete;
    WindowsPlayerPlatform& operator=(const WindowsPlayerPlatform&) = delete;

    // Only the thread that made the player: the channel's calls come from there, and their answers
    // go back there.
    bool AcceptsCallsOnThisThread() const override;
    void RunPlayerCall(std::function<void()> work) override;
    void AnswerOnHostThread(std::function<void()> answer) override;

    std::string PlatformVersion() override;
    // Reads and checks the file, then plays a private copy of the bytes it checked (so the caller
    // may replace the file while it plays: MCI keeps the file it plays open), from
    // options.startTick brought into the passage, at MCI's tempo for the speed. A refused request
    // stops what played and changes no setting; an accepted one replaces the playback.
    std::optional<PlayFailure> Play(const std::string& utf8Path, const PlayOptions& options) override;
    // "stop" and "close" of the alias; the private copy goes.
    void Stop() override;
    // MCI's "status ... position" (milliseconds) in the file's ticks, exact for a tick the player
    // was asked for and has not moved from.
    PlayerPosition Position() override;
    // "set ... tempo" of the playback in progress.
    std::optional<std::string> SetSpeed(int percent) override;
    void SetLoop(bool loop) override;
    // MCI's "pause" and "resume"; a seek while paused leaves the device stopped, and the resume
    // plays on from there.
    std::optional<PlayFailure> Pause() override;
    std::optional<PlayFailure> Resume() override;
    // "play ... from" while playing (a seek stops MCI's sequencer), "seek ... to" while paused.
    std::optional<PlayFailure> Seek(std::int64_t tick) override;
    std::optional<std::string> CurrentPath() override;
    std::string CommandLine() override;
    std::optional<std::string> CreateGuidText() override;
    // Hooks the host's active window with MyWndProc (window_hook.h).
    void AttachToHost(sonvaro::channel::PluginRegistrar& registrar) override;

    // Stops on the player thread and waits for it: the host's window is going.
    void StopAndWait();
    // Runs `task` on the player thread and waits for it (MCI's devices belong to the thread that
    // opened them: a test asks MCI about the player's device from there).
    void RunOnPlayerThread(const std::function<void()>& task) { thread_.Run(task); }

    // The player's state as its methods see it (for tests).
    PlayState state() const { return state_; }
    const std::wstring& alias() const { return alias_; }

    // Told each MCI command as it is sent, with MCI's answer (for tests), on the thread that sends
    // it. The player keeps no record of its commands: a host polls "position" for hours.
    using CommandObserver = std::function<void(const std::wstring& command, MCIERROR result)>;
    void ObserveCommands(CommandObserver observer) { observer_ = std::move(observer); }

private:
    MCIERROR Send(const std::wstring& command, wchar_t* answer = nullptr, UINT answerSize = 0);
    void Close();
    // Brings the state up to MCI's: a playback that MCI has played to its end starts its passage
    // again with the loop on, and has ended without. Every method asks first.
    void Refresh();
    // The file's milliseconds at `tick`, as MCI counts them ("time format milliseconds"); a tick
    // past the end is the end (MciPositionOf).
    long long Milliseconds(std::int64_t tick) const;
    // Sends "play <alias>" from `fromTick` (when given) to the passage's end, and notes where it
    // started; at the passage's end there is nothing to play: the loop goes back to the passage's
    // start, and without it the playback has ended (MCI is told "seek ... to" the end).
    MCIERROR PlayFrom(std::optional<std::int64_t> fromTick);
    // MCI's mode of the alias ("playing", "paused", "stopped", ...), empty when it cannot say.
    std::wstring Mode();
    // MCI told the notification window that a play ended (on the player thread).
    void Notified(WPARAM flags, LPARAM device);

    DWORD hostThread_;
    int aliasSlot_;
    std::wstring alias_;
    Mailbox* hostMailbox_ = nullptr;  // answers to the host's thread; nullptr: none could be made
    CommandObserver observer_;
    std::optional<MidiTiming> timing_;  // of the file playing, when it could be read
    std::wstring copy_;                 // the private copy MCI plays, if one was made
    int speedPercent_ = 100;
    bool loop_ = false;
    bool open_ = false;
    PlayState state_ = PlayState::Stopped;
    // The passage of the playback in progress, in the file's ticks (the whole file when unset).
    std::optional<std::int64_t> fromTick_;
    std::optional<std::int64_t> toTick_;
    // The tick last asked for (a start, a seek) and MCI's millisecond for it: while MCI reports that
    // millisecond, the position is that tick, not one rounded through milliseconds.
    std::int64_t anchorTick_ = 0;
    long long anchorMs_ = -1;
    bool heldBySeek_ = false;  // paused, and a seek moved the held place (MCI's device stopped)
    PlayerThread thread_;      // last: it goes first, running the last Close() while all else is there
};

}  // namespace sonvaro::lyrabox_plugin
