// The Windows side of the player protocol: MCI playback and the system queries behind each
// method, plus the text conversions they need. Bound to the thread that made it (the host's UI
// thread): calls from any other thread are refused before they touch MCI. Every call returns at
// once (MCI plays on without the caller).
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

namespace lyrabox_plugin {

// Narrow text of a NUL-terminated UTF-16 text in the given code page: measured first, converted into
// a buffer of exactly that size, cut at the first NUL. Empty when the conversion fails.
std::string ToNarrowString(const wchar_t* text, UINT codePage);
// The same in the OEM code page.
std::string ToOemString(const wchar_t* text);
std::string ToUtf8String(const wchar_t* text);
// UTF-16 of a UTF-8 text, or std::nullopt when the bytes are not valid UTF-8.
std::optional<std::wstring> Utf8ToWide(std::string_view text);

// Formats an identifier as 8-4-4-4-12 hexadecimal digits, upper case except the third group.
std::string FormatGuid(const GUID& guid);
// A fresh identifier's text and its "guid: ..." trace line, or nothing (after "create guid error"
// on standard output and standard error).
std::optional<std::string> CreateGuidText();

// The MCI command that opens `path` under `alias`, or std::nullopt when the path holds a double
// quote (it would end the quoted name and add words of its own to the command).
std::optional<std::wstring> BuildOpenCommand(const std::wstring& path, std::wstring_view alias);

// The 8.3 short form of an existing file's path, or std::nullopt when the system has none for it.
std::optional<std::wstring> ShortPathName(const std::wstring& path);

// Whether the running system is at least major.minor with the given service pack.
bool IsWindowsVersionOrGreater(WORD major, WORD minor, WORD servicePackMajor);

// "MCI error <code>: <MCI's text>" for an MCI error code.
std::string DescribeMciError(DWORD code);
// The protocol's word for an MCI error that says why a file cannot be played ("missing-file",
// "not-midi", "unreadable-file", "no-audio-output"), or the empty text when it says nothing of that.
std::string MciErrorReason(DWORD code);

// "<the system's text> (Windows error <code>)" for a Win32 error code.
std::string DescribeSystemError(DWORD code);

// A MIDI file read whole and checked before MCI sees it.
struct MidiFileRead {
    enum class Outcome {
        Read,     // `bytes` and `timing` hold the file
        Missing,  // nothing at the path: MCI is asked all the same, and names the failure itself
        Refused,  // `failure` says why: a folder, unreadable, too large, not MIDI or broken
    };
    Outcome outcome = Outcome::Refused;
    std::vector<std::uint8_t> bytes;
    MidiTiming timing;
    PlayFailure failure;
};
// Reads and checks the file at `path`; `shownPath` names it in messages (the caller's UTF-8 text).
// A file held open without sharing, or one without read permission, is "unreadable-file"; a folder
// too; a file too large, not MIDI or broken inside (CheckMidiFileBytes) is "not-midi".
MidiFileRead ReadMidiFile(const std::wstring& path, const std::string& shownPath);

// Milliseconds for MCI's "from", "to" and "seek": whole milliseconds, 0 for nothing or less, and at
// most the largest position MCI can name (its positions are 32-bit).
std::uint32_t MciMilliseconds(double seconds);
// A tick of the file as MCI's position in milliseconds: a tick past the file's end is its end (a
// start there plays nothing, and never overflows into a start from the beginning).
std::uint32_t MciPositionOf(const MidiTiming& timing, std::int64_t tick);

// The private copies live in the user's temporary folder as lyrabox_plugin_<process>_<n>.mid. A
// process that ends while MCI holds its copy open cannot remove it (MCI shares no delete access,
// and MCI must not be called once the process is ending), so each new player removes the copies
// of processes that have ended: a copy whose process is gone, or whose process number now belongs
// to a process started after the copy was written. Returns how many it removed.
int RemoveStaleCopies(const std::wstring& folder);
// The user's temporary folder with its trailing separator, or the empty text when it has none.
std::wstring TemporaryFolder();

// The tempo MCI's sequencer is set to for `speedPercent` of a file whose first tempo is
// `microsPerQuarter` (quarters per minute, at least 1).
int SequencerTempo(std::int64_t microsPerQuarter, int speedPercent);

class WindowsPlayerPlatform : public PlayerPlatform {
public:
    // The one MCI device this library opens; each playback closes the previous one first.
    static constexpr const wchar_t* kAlias = L"lyrabox_plugin_music";

    // Binds the player to the calling thread, and removes stale copies (RemoveStaleCopies).
    WindowsPlayerPlatform();
    ~WindowsPlayerPlatform() override;
    WindowsPlayerPlatform(const WindowsPlayerPlatform&) = delete;
    WindowsPlayerPlatform& operator=(const WindowsPlayerPlatform&) = delete;

    // Only the thread that made the player: MCI's devices, the private copy and the player's
    // state are that thread's alone.
    bool AcceptsCallsOnThisThread() const override;

    std::string PlatformVersion() override;
    // Reads and checks the file, then plays a private copy of the bytes it checked (so the caller
    // may replace the file while it plays: MCI keeps the file it plays open), from
    // options.startTick (clamped to the file's end) at MCI's tempo for the speed.
    std::optional<PlayFailure> Play(const std::string& utf8Path, const PlayOptions& options) override;
    // "stop" and "close" of the alias; the private copy goes.
    void Stop() override;
    // MCI's mode and "status ... position" (milliseconds) in the file's ticks. A loop starts the
    // melody again here when MCI reports that it has ended (MCI tells the end only to a window).
    PlayerPosition Position() override;
    // "set ... tempo" of the playback in progress.
    std::optional<std::string> SetSpeed(int percent) override;
    void SetLoop(bool loop) override;
    // MCI's "pause" and "resume"; a seek while paused leaves the device stopped, and the resume
    // plays on from there.
    std::optional<std::string> Pause() override;
    std::optional<std::string> Resume() override;
    // "play ... from" while playing (a seek stops MCI's sequencer), "seek ... to" while paused.
    std::optional<std::string> Seek(std::int64_t tick) override;
    std::optional<std::string> CurrentPath() override;
    std::string CommandLine() override;
    std::optional<std::string> CreateGuidText() override;
    // Hooks the host's active window with MyWndProc (window_hook.h).
    void AttachToHost(sonvaro::channel::PluginRegistrar& registrar) override;

    // Told each MCI command as it is sent, with MCI's answer (for tests). The player keeps no
    // record of its commands: a host polls "position" for hours.
    using CommandObserver = std::function<void(const std::wstring& command, MCIERROR result)>;
    void ObserveCommands(CommandObserver observer) { observer_ = std::move(observer); }

private:
    MCIERROR Send(const std::wstring& command, wchar_t* answer = nullptr, UINT answerSize = 0);
    void Close();
    // The file's milliseconds at `tick`, as MCI counts them ("time format milliseconds"); a tick
    // past the end is the end (MciPositionOf).
    long long Milliseconds(std::int64_t tick) const;
    // "play <alias>", from `fromTick` when given, to the passage's end when there is one.
    std::wstring PlayCommand(std::optional<std::int64_t> fromTick) const;
    // MCI's mode of the alias ("playing", "paused", "stopped", ...), empty when it cannot say.
    std::wstring Mode();

    DWORD thread_;
    CommandObserver observer_;
    std::optional<MidiTiming> timing_;  // of the file playing, when it could be read
    std::wstring copy_;                 // the private copy MCI plays, if one was made
    int speedPercent_ = 100;
    bool loop_ = false;
    bool open_ = false;
    // The passage of the playback in progress, in the file's ticks.
    std::optional<std::int64_t> fromTick_;
    std::optional<std::int64_t> toTick_;
    bool paused_ = false;  // by Pause(), until Resume() or Stop()
};

}  // namespace lyrabox_plugin
