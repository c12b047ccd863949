#include "lyrabox_plugin/windows/windows_player.h"

#include <direct.h>
#include <mmsystem.h>
#include <objbase.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <utility>

#include "lyrabox_plugin/midi_file_check.h"
#include "lyrabox_plugin/windows/window_hook.h"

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

std::string MciErrorReason(DWORD code) {
    switch (code) {
    case MCIERR_FILE_NOT_FOUND: return reason::kMissingFile;
    case MCIERR_INVALID_FILE: return reason::kNotMidi;
    case MCIERR_FILE_READ: return reason::kUnreadableFile;
    case MCIERR_SEQ_NOMIDIPRESENT:
    case MCIERR_SEQ_PORT_INUSE:
    case MCIERR_SEQ_PORT_NONEXISTENT:
    case MCIERR_SEQ_PORT_MAPNODEVICE:
    case MCIERR_SEQ_PORTUNSPECIFIED: return reason::kNoAudioOutput;
    default: return std::string();
    }
}

std::string DescribeSystemError(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string description;
    if (length != 0 && text != nullptr) {
        description = ToUtf8String(text);
        while (!description.empty() && std::strchr("\r\n .", description.back()) != nullptr)
            description.pop_back();
    }
    if (text != nullptr) LocalFree(text);
    if (description.empty()) return "Windows error " + std::to_string(code);
    return description + " (Windows error " + std::to_string(code) + ")";
}

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Errors that mean nothing is at the path (or no such path can exist).
bool NamesNothing(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: return true;
    default: return false;
    }
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle Own(HANDLE handle) { return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

}  // namespace

MidiFileRead ReadMidiFile(const std::wstring& path, const std::string& shownPath) {
    MidiFileRead read;
    const auto refuse = [&read](std::string message, const char* why) {
        read.outcome = MidiFileRead::Outcome::Refused;
        read.failure = PlayFailure(std::move(message), why);
        return std::move(read);
    };
    const auto unreadable = [&](DWORD error) {
        if (NamesNothing(error)) {
            read.outcome = MidiFileRead::Outcome::Missing;
            return std::move(read);
        }
        return refuse("cannot read " + Quoted(shownPath) + ": " + DescribeSystemError(error),
                      reason::kUnreadableFile);
    };

    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return unreadable(GetLastError());
    // MCI cannot open a folder either; it is there, so the name is right but nothing can be read.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return refuse("cannot read " + Quoted(shownPath) + ": it is a folder, not a MIDI file",
                      reason::kUnreadableFile);
    }
    // Others may write or replace the file meanwhile (a new conversion): this reader shares all.
    UniqueHandle file =
        Own(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return unreadable(GetLastError());
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        return refuse(Quoted(shownPath) + " is not a MIDI file (not a file on a disk)", reason::kNotMidi);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return unreadable(GetLastError());
    if (static_cast<std::uintmax_t>(size.QuadPart) > kMaxMidiFileBytes) {
        return refuse(TooLargeToPlay(shownPath, static_cast<std::uintmax_t>(size.QuadPart)),
                      reason::kNotMidi);
    }
    try {
        read.bytes.resize(static_cast<std::size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
        return refuse("out of memory reading " + Quoted(shownPath) + " (" + std::to_string(size.QuadPart) +
                          " bytes)",
                      reason::kUnreadableFile);
    }
    std::size_t got = 0;
    while (got < read.bytes.size()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(read.bytes.size() - got, 1u << 20));
        DWORD now = 0;
        if (!ReadFile(file.get(), read.bytes.data() + got, want, &now, nullptr))
            return unreadable(GetLastError());
        if (now == 0) break;  // the file shrank meanwhile
        got += now;
    }
    read.bytes.resize(got);
    if (auto refused = CheckMidiFileBytes(read.bytes, shownPath, &read.timing)) {
        return refuse(*refused, reason::kNotMidi);
    }
    read.outcome = MidiFileRead::Outcome::Read;
    return read;
}

std::uint32_t MciMilliseconds(double seconds) {
    const double ms = seconds * 1000.0;
    if (!(ms > 0)) return 0;  // NaN too
    if (ms >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(ms);
}

std::uint32_t MciPositionOf(const MidiTiming& timing, std::int64_t tick) {
    return MciMilliseconds(timing.SecondsAt(std::clamp<std::int64_t>(tick, 0, timing.endTick())));
}

namespace {

constexpr std::wstring_view kCopyPrefix = L"lyrabox_plugin_";

std::uint64_t FileTimeValue(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// Whether the process that wrote a copy at `written` under number `pid` has ended: no process has
// that number now, the one that has it has exited, or it started after the copy was written.
bool WriterHasEnded(DWORD pid, const FILETIME& written) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // denied: someone else's, alive
    DWORD exitCode = 0;
    if (GetExitCodeProcess(process.get(), &exitCode) && exitCode != STILL_ACTIVE) return true;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return false;
    return FileTimeValue(created) > FileTimeValue(written);
}

// The process number in a copy's name "lyrabox_plugin_<pid>_<n>.mid", or std::nullopt for a name
// of another form.
std::optional<DWORD> CopyOwner(std::wstring_view name) {
    if (name.substr(0, kCopyPrefix.size()) != kCopyPrefix) return std::nullopt;
    name.remove_prefix(kCopyPrefix.size());
    const auto separator = name.find(L'_');
    if (separator == 0 || separator == std::wstring_view::npos || separator > 10) return std::nullopt;
    std::uint64_t pid = 0;
    for (const wchar_t c : name.substr(0, separator)) {
        if (c < L'0' || c > L'9') return std::nullopt;
        pid = pid * 10 + static_cast<unsigned>(c - L'0');
    }
    const std::wstring_view rest = name.substr(separator + 1);
    if (rest.size() < 5 || rest.substr(rest.size() - 4) != L".mid") return std::nullopt;
    for (const wchar_t c : rest.substr(0, rest.size() - 4)) {
        if (c < L'0' || c > L'9') return std::nullopt;
    }
    if (pid > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<DWORD>(pid);
}

}  // namespace

std::wstring TemporaryFolder() {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return std::wstring();
    return folder;
}

int RemoveStaleCopies(const std::wstring& folder) {
    if (folder.empty()) return 0;
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = folder + std::wstring(kCopyPrefix) + L"*_*.mid";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int removed = 0;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const auto owner = CopyOwner(found.cFileName);
        if (!owner || !WriterHasEnded(*owner, found.ftCreationTime)) continue;
        if (DeleteFileW((folder + found.cFileName).c_str())) ++removed;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return removed;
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

// Writes `bytes` to a fresh private copy in the temporary folder; its name, or the empty text when
// none could be written.
std::wstring WritePrivateCopy(std::span<const std::uint8_t> bytes) {
    static unsigned counter = 0;
    const std::wstring folder = TemporaryFolder();
    if (folder.empty()) return std::wstring();
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::wstring name = folder + std::wstring(kCopyPrefix) + std::to_wstring(GetCurrentProcessId()) +
                            L"_" + std::to_wstring(counter++) + L".mid";
        UniqueHandle file = Own(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_TEMPORARY, nullptr));
        if (!file) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;  // left by an earlier process
            return std::wstring();
        }
        std::size_t written = 0;
        while (written < bytes.size()) {
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
            DWORD now = 0;
            if (!WriteFile(file.get(), bytes.data() + written, want, &now, nullptr) || now == 0) break;
            written += now;
        }
        file.reset();
        if (written != bytes.size()) {
            DeleteFileW(name.c_str());
            return std::wstring();
        }
        return name;
    }
    return std::wstring();
}

}  // namespace

WindowsPlayerPlatform::WindowsPlayerPlatform() : thread_(GetCurrentThreadId()) {
    RemoveStaleCopies(TemporaryFolder());
}

bool WindowsPlayerPlatform::AcceptsCallsOnThisThread() const { return GetCurrentThreadId() == thread_; }

WindowsPlayerPlatform::~WindowsPlayerPlatform() {
    ForgetPlayer(this);
    Close();
}

MCIERROR WindowsPlayerPlatform::Send(const std::wstring& command, wchar_t* answer, UINT answerSize) {
    const MCIERROR error = mciSendStringW(command.c_str(), answer, answerSize, nullptr);
    if (observer_) observer_(command, error);
    return error;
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
    // Neither can name a file: Windows names are UTF-16 and hold no double quote.
    if (!path) return PlayFailure("the path is not valid UTF-8", reason::kMissingFile);
    if (!BuildOpenCommand(*path, kAlias)) {
        return PlayFailure("a path holding a double quote cannot be played", reason::kMissingFile);
    }
    if (options.speedPercent) speedPercent_ = *options.speedPercent;
    if (options.loop) loop_ = *options.loop;
    fromTick_ = options.fromTick;
    toTick_ = options.toTick;
    paused_ = false;

    // The new melody replaces whatever is playing, which also releases the previous file.
    Close();
    timing_.reset();

    // MCI keeps the file it plays open, and a file held open cannot be replaced: play a private
    // copy of the bytes checked here, so the caller may write the next version of the file
    // meanwhile. Without a copy (no temporary folder) the file itself is played; for a path where
    // nothing is, MCI is asked all the same and says what is wrong in its own words.
    MidiFileRead read = ReadMidiFile(*path, utf8Path);
    if (read.outcome == MidiFileRead::Outcome::Refused) return std::move(read.failure);
    std::wstring playing = *path;
    if (read.outcome == MidiFileRead::Outcome::Read) {
        timing_ = std::move(read.timing);
        copy_ = WritePrivateCopy(read.bytes);
        if (!copy_.empty()) playing = copy_;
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
        // An empty path names no file, whatever MCI calls it.
        return PlayFailure(DescribeMciError(error),
                           utf8Path.empty() ? reason::kMissingFile : MciErrorReason(error));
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
        return PlayFailure(DescribeMciError(error), MciErrorReason(error));
    }
    return std::nullopt;
}

void WindowsPlayerPlatform::Stop() {
    Close();
    paused_ = false;
}

long long WindowsPlayerPlatform::Milliseconds(std::int64_t tick) const {
    return timing_ ? MciPositionOf(*timing_, tick) : 0;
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
        // MCI reports a start placed past the end as it was asked; the melody ends at its end.
        position.tick = std::min(timing_->TickAt(std::wcstod(at, nullptr) / 1000.0), timing_->endTick());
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
