// The Windows system services behind the player: text conversions between UTF-8, UTF-16 and the
// narrow code pages, identifiers, the system's and MCI's error texts, the version check, and the
// files the player reads and writes (the MIDI file read and checked whole, its private copy in the
// temporary folder, and the removal of copies that ended processes left behind). No MCI device
// and no player state here: each function stands alone and may be called on any thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lyrabox_plugin/midi_timing.h"
#include "lyrabox_plugin/player_method_handler.h"

namespace sonvaro::lyrabox_plugin {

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

// The private copies live in the user's temporary folder as lyrabox_plugin_<process>_<n>.mid. A
// process that ends while MCI holds its copy open cannot remove it (MCI shares no delete access,
// and MCI must not be called once the process is ending), so each new player removes the copies
// of processes that have ended: a copy whose process is gone, or whose process number now belongs
// to a process started after the copy was written. Returns how many it removed.
int RemoveStaleCopies(const std::wstring& folder);
// The user's temporary folder with its trailing separator, or the empty text when it has none.
std::wstring TemporaryFolder();

// Writes `bytes` to a fresh private copy lyrabox_plugin_<process>_<n>.mid in the temporary
// folder; its name, or the empty text when none could be written (nothing is left behind then).
std::wstring WritePrivateCopy(std::span<const std::uint8_t> bytes);

}  // namespace sonvaro::lyrabox_plugin
