// The Windows side of the player protocol: MCI playback and the system queries behind each
// method, plus the text conversions they need. Used on the host's UI thread only.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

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

class WindowsPlayerPlatform : public PlayerPlatform {
public:
    // The one MCI device this library opens; each playback closes the previous one first.
    static constexpr const wchar_t* kAlias = L"lyrabox_plugin_music";

    std::string PlatformVersion() override;
    std::optional<std::string> Play(const std::string& utf8Path) override;
    std::optional<std::string> CurrentPath() override;
    std::string CommandLine() override;
    std::optional<std::string> CreateGuidText() override;
    // "playstate": MCI's mode of the playback device; a device that is not open is not playing.
    std::optional<bool> WaitWhilePlaying(std::chrono::milliseconds limit) override;
};

}  // namespace lyrabox_plugin
