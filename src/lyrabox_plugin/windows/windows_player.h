// The Windows side of the player protocol: MCI playback and the system queries behind each
// method, plus the text conversions they need. Used on the host's UI thread only; every call
// returns at once (MCI plays on without the caller).
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <optional>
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

// The tempo MCI's sequencer is set to for `speedPercent` of a file whose first tempo is
// `microsPerQuarter` (quarters per minute, at least 1).
int SequencerTempo(std::int64_t microsPerQuarter, int speedPercent);

class WindowsPlayerPlatform : public PlayerPlatform {
public:
    // The one MCI device this library opens; each playback closes the previous one first.
    static constexpr const wchar_t* kAlias = L"lyrabox_plugin_music";

    WindowsPlayerPlatform();
    ~WindowsPlayerPlatform() override;

    std::string PlatformVersion() override;
    // Plays a private copy of the file (so the caller may replace the file while it plays: MCI
    // keeps the file it plays open), seeking to options.startTick and setting MCI's tempo.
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

    // Every MCI command this platform sent, in order (for tests and the console).
    const std::vector<std::wstring>& SentCommands() const { return sent_; }

private:
    MCIERROR Send(const std::wstring& command, wchar_t* answer = nullptr, UINT answerSize = 0);
    void Close();
    // The file's milliseconds at `tick`, as MCI counts them ("time format milliseconds").
    long long Milliseconds(std::int64_t tick) const;
    // "play <alias>", from `fromTick` when given, to the passage's end when there is one.
    std::wstring PlayCommand(std::optional<std::int64_t> fromTick) const;
    // MCI's mode of the alias ("playing", "paused", "stopped", ...), empty when it cannot say.
    std::wstring Mode();

    std::vector<std::wstring> sent_;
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
