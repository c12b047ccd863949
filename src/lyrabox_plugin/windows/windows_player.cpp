#include "lyrabox_plugin/windows/windows_player.h"

#include <direct.h>
#include <mmsystem.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <climits>
#include <cwchar>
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
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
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
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) !=
           FALSE;
}

std::optional<std::wstring> ShortPathName(const std::wstring& path) {
    std::wstring buffer(path.size() + 1, L'\0');
    for (;;) {
        const DWORD length =
            GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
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

int SequencerTempo(std::int64_t microsPerQuarter, int speedPercent) {
    if (microsPerQuarter <= 0) microsPerQuarter = 500000;
    const double quartersPerMinute = 60e6 / static_cast<double>(microsPerQuarter) * speedPercent / 100.0;
    return std::max(1, static_cast<int>(quartersPerMinute + 0.5));
}

namespace {

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::wstring& path) {
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return bytes;
}

// A fresh name in the user's temporary folder for the copy MCI plays.
std::wstring PrivateCopyName() {
    static unsigned counter = 0;
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return std::wstring();
    return std::wstring(folder) + L"lyrabox_plugin_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(counter++) + L".mid";
}

}  // namespace

WindowsPlayerPlatform::WindowsPlayerPlatform() = default;

WindowsPlayerPlatform::~WindowsPlayerPlatform() { Close(); }

MCIERROR WindowsPlayerPlatform::Send(const std::wstring& command, wchar_t* answer, UINT answerSize) {
    sent_.push_back(command);
    return mciSendStringW(command.c_str(), answer, answerSize, nullptr);
}

void WindowsPlayerPlatform::Close() {
    // Close even when this platform opened nothing: an alias left open by an earlier player in
    // this process would hold its file and refuse the next open.
    Send(std::wstring(L"stop ") + kAlias);
    Send(std::wstring(L"close ") + kAlias);
    open_ = false;
    if (!copy_.empty()) {
        DeleteFileW(copy_.c_str());
        copy_.clear();
    }
}

std::optional<PlayFailure> WindowsPlayerPlatform::Play(const std::string& utf8Path,
                                                       const PlayOptions& options) {
    const auto path = Utf8ToWide(utf8Path);
    if (!path) return "the path is not valid UTF-8";
    if (!BuildOpenCommand(*path, kAlias)) return "a path holding a double quote cannot be played";
    if (options.speedPercent) speedPercent_ = *options.speedPercent;
    if (options.loop) loop_ = *options.loop;
    fromTick_ = options.fromTick;
    toTick_ = options.toTick;
    paused_ = false;

    // The new melody replaces whatever is playing, which also releases the previous file.
    Close();
    timing_.reset();

    // MCI keeps the file it plays open, and a file held open cannot be replaced: play a private
    // copy, so the caller may write the next version of the file meanwhile. Without a copy (no
    // temporary folder, a missing file) the file itself is played, and MCI says what is wrong.
    std::wstring playing = *path;
    if (const auto bytes = ReadWholeFile(*path)) {
        std::string ignored;
        timing_ = MidiTiming::Read(*bytes, ignored);
        const std::wstring copy = PrivateCopyName();
        if (!copy.empty() && CopyFileW(path->c_str(), copy.c_str(), FALSE)) {
            copy_ = copy;
            playing = copy;
        }
    }
    const auto open = BuildOpenCommand(playing, kAlias);
    if (!open) return "a path holding a double quote cannot be played";
    MCIERROR error = Send(*open);
    if (error == MCIERR_FILE_NOT_FOUND) {
        // MCI drivers that work on ANSI names (Wine's sequencer among them) cannot find a file
        // whose name leaves the ANSI code page, such as a Chinese folder name; the 8.3 short name
        // of the same file is plain ASCII.
        const auto shortPath = ShortPathName(playing);
        if (shortPath && *shortPath != playing) {
            if (const auto retry = BuildOpenCommand(*shortPath, kAlias)) {
                if (Send(*retry) == 0) error = 0;
            }
        }
    }
    if (error != 0) {
        Close();
        if (error == MCIERR_FILE_NOT_FOUND) return PlayFailure(DescribeMciError(error), reason::kMissingFile);
        return DescribeMciError(error);
    }
    open_ = true;
    Send(std::wstring(L"set ") + kAlias + L" time format milliseconds");
    if (speedPercent_ != 100 && timing_) {
        Send(std::wstring(L"set ") + kAlias + L" tempo " +
             std::to_wstring(SequencerTempo(timing_->firstTempo(), speedPercent_)));
    }
    const std::int64_t start = options.startTick > 0 ? options.startTick : fromTick_.value_or(0);
    if (const MCIERROR error =
            Send(PlayCommand(start > 0 ? std::optional<std::int64_t>(start) : std::nullopt))) {
        Close();
        return DescribeMciError(error);
    }
    return std::nullopt;
}

void WindowsPlayerPlatform::Stop() {
    Close();
    paused_ = false;
}

long long WindowsPlayerPlatform::Milliseconds(std::int64_t tick) const {
    return timing_ ? static_cast<long long>(timing_->SecondsAt(tick) * 1000.0) : 0;
}

std::wstring WindowsPlayerPlatform::PlayCommand(std::optional<std::int64_t> fromTick) const {
    // Without the file's timing no tick can be told in milliseconds, except the start.
    std::wstring play = std::wstring(L"play ") + kAlias;
    if (fromTick && (timing_ || *fromTick == 0)) play += L" from " + std::to_wstring(Milliseconds(*fromTick));
    if (toTick_ && timing_) play += L" to " + std::to_wstring(Milliseconds(*toTick_));
    return play;
}

std::wstring WindowsPlayerPlatform::Mode() {
    wchar_t mode[32] = {};
    if (Send(std::wstring(L"status ") + kAlias + L" mode", mode, static_cast<UINT>(std::size(mode))) != 0) {
        return std::wstring();
    }
    return mode;
}

std::optional<std::string> WindowsPlayerPlatform::Pause() {
    if (!open_) return "nothing is playing";
    if (paused_) return std::nullopt;
    if (const MCIERROR error = Send(std::wstring(L"pause ") + kAlias)) return DescribeMciError(error);
    paused_ = true;
    return std::nullopt;
}

std::optional<std::string> WindowsPlayerPlatform::Resume() {
    if (!open_ || !paused_) return open_ ? std::nullopt : std::optional<std::string>("nothing is paused");
    // A device that a seek stopped meanwhile plays on from where the seek left it.
    const bool held = Mode() == L"paused";
    if (const MCIERROR error = Send(held ? std::wstring(L"resume ") + kAlias : PlayCommand(std::nullopt))) {
        return DescribeMciError(error);
    }
    paused_ = false;
    return std::nullopt;
}

std::optional<std::string> WindowsPlayerPlatform::Seek(std::int64_t tick) {
    if (!open_) return "nothing is playing";
    if (timing_) tick = std::min(tick, timing_->endTick());
    const MCIERROR error =
        paused_ ? Send(std::wstring(L"seek ") + kAlias + L" to " + std::to_wstring(Milliseconds(tick)))
                : Send(PlayCommand(tick));
    if (error != 0) return DescribeMciError(error);
    return std::nullopt;
}

PlayerPosition WindowsPlayerPlatform::Position() {
    PlayerPosition position;
    position.speedPercent = speedPercent_;
    position.loop = loop_;
    if (!open_) return position;
    std::wstring mode = Mode();
    if (mode.empty()) return position;
    if (paused_) {
        position.state = PlayerPosition::State::Paused;
    } else {
        if (mode != L"playing" && loop_) {
            // The passage's start, or the file's.
            if (Send(PlayCommand(fromTick_.value_or(0))) == 0) mode = L"playing";
        }
        if (mode != L"playing") return position;
        position.state = PlayerPosition::State::Playing;
    }
    wchar_t at[32] = {};
    if (timing_ &&
        Send(std::wstring(L"status ") + kAlias + L" position", at, static_cast<UINT>(std::size(at))) == 0) {
        position.tick = timing_->TickAt(std::wcstod(at, nullptr) / 1000.0);
        position.endTick = timing_->endTick();
    }
    return position;
}

std::optional<std::string> WindowsPlayerPlatform::SetSpeed(int percent) {
    speedPercent_ = percent;
    if (!open_ || !timing_) return std::nullopt;
    const MCIERROR error = Send(std::wstring(L"set ") + kAlias + L" tempo " +
                                std::to_wstring(SequencerTempo(timing_->firstTempo(), percent)));
    if (error != 0) return DescribeMciError(error);
    return std::nullopt;
}

void WindowsPlayerPlatform::SetLoop(bool loop) { loop_ = loop; }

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
