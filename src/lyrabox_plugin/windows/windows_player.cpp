#include "lyrabox_plugin/windows/windows_player.h"

#include <direct.h>
#include <mmsystem.h>
#include <objbase.h>

#include <cstdio>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace lyrabox_plugin {

std::string ToNarrowString(const wchar_t* text, UINT codePage) {
    const int size = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string buffer(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(codePage, 0, text, -1, buffer.data(), size, nullptr, nullptr) <= 0) {
        return std::string();
    }
    buffer.resize(buffer.find('\0') == std::string::npos ? buffer.size() : buffer.find('\0'));
    return buffer;
}

std::string ToOemString(const wchar_t* text) { return ToNarrowString(text, CP_OEMCP); }

std::string ToUtf8String(const wchar_t* text) { return ToNarrowString(text, CP_UTF8); }

std::optional<std::wstring> Utf8ToWide(std::string_view text) {
    if (text.empty()) return std::wstring();
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size) != size) {
        return std::nullopt;
    }
    return wide;
}

std::string FormatGuid(const GUID& guid) {
    char text[64];
    std::snprintf(text, sizeof text, "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

std::optional<std::string> CreateGuidText() {
    GUID guid;
    if (CoCreateGuid(&guid) != S_OK) {
        std::printf("create guid error\n");
        std::fflush(stdout);
        std::fprintf(stderr, "create guid error\n");
        return std::nullopt;
    }
    std::string text = FormatGuid(guid);
    std::printf("guid: %s\n", text.c_str());
    std::fflush(stdout);
    return text;
}

std::optional<std::wstring> BuildOpenCommand(const std::wstring& path, std::wstring_view alias) {
    if (path.find(L'"') != std::wstring::npos) return std::nullopt;
    std::wstring command = L"open \"";
    command += path;
    command += L"\" type sequencer alias ";
    command += alias;
    return command;
}

bool IsWindowsVersionOrGreater(WORD major, WORD minor, WORD servicePackMajor) {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    version.dwMajorVersion = major;
    version.dwMinorVersion = minor;
    version.wServicePackMajor = servicePackMajor;
    DWORDLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                              mask) != FALSE;
}

std::optional<std::wstring> ShortPathName(const std::wstring& path) {
    std::wstring buffer(path.size() + 1, L'\0');
    for (;;) {
        const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length);
    }
}

std::string DescribeMciError(DWORD code) {
    std::string description = "MCI error " + std::to_string(code);
    wchar_t text[256] = {};
    if (mciGetErrorStringW(code, text, static_cast<UINT>(std::size(text)))) {
        description += ": " + ToUtf8String(text);
    }
    return description;
}

std::string WindowsPlayerPlatform::PlatformVersion() {
    std::string version = "Windows ";
    if (IsWindowsVersionOrGreater(10, 0, 0)) {
        version += "10+";
    } else if (IsWindowsVersionOrGreater(6, 2, 0)) {
        version += "8";
    } else if (IsWindowsVersionOrGreater(6, 1, 0)) {
        version += "7";
    }
    return version;
}

std::optional<std::string> WindowsPlayerPlatform::Play(const std::string& utf8Path) {
    const auto path = Utf8ToWide(utf8Path);
    if (!path) return "the path is not valid UTF-8";
    const auto open = BuildOpenCommand(*path, kAlias);
    if (!open) return "a path holding a double quote cannot be played";

    // The new melody replaces whatever is playing, which also releases the previous file.
    const std::wstring close = std::wstring(L"close ") + kAlias;
    mciSendStringW(close.c_str(), nullptr, 0, nullptr);

    MCIERROR error = mciSendStringW(open->c_str(), nullptr, 0, nullptr);
    if (error == MCIERR_FILE_NOT_FOUND) {
        // MCI drivers that work on ANSI names (Wine's sequencer among them) cannot find a file
        // whose name leaves the ANSI code page, such as a Chinese folder name; the 8.3 short name
        // of the same file is plain ASCII.
        const auto shortPath = ShortPathName(*path);
        if (shortPath && *shortPath != *path) {
            if (const auto retry = BuildOpenCommand(*shortPath, kAlias)) {
                if (mciSendStringW(retry->c_str(), nullptr, 0, nullptr) == 0) error = 0;
            }
        }
    }
    if (error != 0) return DescribeMciError(error);
    const std::wstring play = std::wstring(L"play ") + kAlias;
    if (const MCIERROR error = mciSendStringW(play.c_str(), nullptr, 0, nullptr)) {
        mciSendStringW(close.c_str(), nullptr, 0, nullptr);
        return DescribeMciError(error);
    }
    return std::nullopt;
}

std::optional<bool> WindowsPlayerPlatform::WaitWhilePlaying(std::chrono::milliseconds limit) {
    const std::wstring status = std::wstring(L"status ") + kAlias + L" mode";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        wchar_t mode[32] = {};
        if (mciSendStringW(status.c_str(), mode, static_cast<UINT>(std::size(mode)), nullptr) != 0) {
            return false;
        }
        if (std::wstring_view(mode) != L"playing") return false;
        if (std::chrono::steady_clock::now() >= deadline) return true;
        // MCI reports the end only by notification to a window; a host without one polls.
        Sleep(50);
    }
}

std::optional<std::string> WindowsPlayerPlatform::CurrentPath() {
    std::unique_ptr<wchar_t, decltype(&std::free)> directory(_wgetcwd(nullptr, 0), &std::free);
    if (!directory) return std::nullopt;
    return ToUtf8String(directory.get());
}

std::string WindowsPlayerPlatform::CommandLine() { return ToUtf8String(GetCommandLineW()); }

std::optional<std::string> WindowsPlayerPlatform::CreateGuidText() {
    return lyrabox_plugin::CreateGuidText();
}

}  // namespace lyrabox_plugin
