/*
 * Wraps Win32 calls so that the caller gets plain values back: an optional, an empty string, a
 * count or an outcome instead of a raw error code. ReadMidiFile takes a path through attributes,
 * open, size, read and content check, and each step can end it with a message built by
 * DescribeSystemError and the UTF-8 converter. WritePrivateCopy puts bytes under a name that
 * carries the process number, and RemoveStaleCopies later parses that name to decide whether the
 * writer is gone, so the two must agree on its form. The one piece of state kept between calls is
 * the atomic counter that numbers the copies.
 */
#include "lyrabox_plugin/windows/windows_system.h"

#include <objbase.h>
#include <mmsystem.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "lyrabox_plugin/midi_file_check.h"

namespace sonvaro::lyrabox_plugin {

std::string ToNarrowString(const wchar_t* text, UINT codePage) {
    // A length of -1 makes the call count the terminating NUL, so an empty text measures 1 and 0
    // can only mean failure.
    const int size = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string buffer(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(codePage, 0, text, -1, buffer.data(), size, nullptr, nullptr) <= 0) {
        return std::string();
    }
    // Drops the NUL that was converted along with the text; without this the string would be one
    // character too long and text appended to it would follow a NUL.
    buffer.resize(buffer.find('\0') == std::string::npos ? buffer.size() : buffer.find('\0'));
    return buffer;
}

std::string ToOemString(const wchar_t* text) { return ToNarrowString(text, CP_OEMCP); }

std::string ToUtf8String(const wchar_t* text) { return ToNarrowString(text, CP_UTF8); }

std::optional<std::wstring> Utf8ToWide(std::string_view text) {
    // MultiByteToWideChar reports a length of 0 as an error, so an empty text must be answered
    // here or it would pass for invalid UTF-8.
    if (text.empty()) return std::wstring();
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int length = static_cast<int>(text.size());
    // The explicit length means that no NUL is needed or added, and a NUL inside the text is
    // converted like any other character. The flag makes bad bytes fail instead of turning into
    // replacement characters.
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
        // Standard output is usually fully buffered when it is a pipe; the flush lets a reading
        // process see the line at once.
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
    // Spaces need no such check, since the quotes around the path keep it one word of the command.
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
    // The three conditions are compared in order, major first, and a later one counts only when
    // the earlier are equal: asked for 6.1, a system reporting 10.0 passes on the major number
    // alone.
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) !=
           FALSE;
}

std::optional<std::wstring> ShortPathName(const std::wstring& path) {
    // The first guess has room for the path itself and its NUL, though a short form can be longer
    // than a name that is already short.
    std::wstring buffer(path.size() + 1, L'\0');
    for (;;) {
        const DWORD length =
            GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        // On success the length leaves out the NUL and is below the buffer size; when the buffer
        // is too small it is the size needed, NUL included. With a buffer of 20, a result of 19 is
        // a finished path and 24 means another round with 24. Looping also covers a path that
        // changes between two calls.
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
    // For a code that MCI does not know the call returns false, and the number alone remains as
    // the description.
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
    // These sequencer errors concern the MIDI output port and not the file, so they share one
    // word.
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
    // The system allocates the text and stores its address in `text`, hence the cast; it has to be
    // released with LocalFree. Inserts are ignored because no arguments are passed for messages
    // holding placeholders such as %1.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string description;
    if (length != 0 && text != nullptr) {
        description = ToUtf8String(text);
        // System messages end in a full stop and a line break, which would break the sentence:
        // "Access is denied.\r\n" for code 5 becomes "Access is denied (Windows error 5)".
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
    // Other errors, such as access denied or a sharing violation, give false: something may well
    // be there, and ReadMidiFile then reports it as unreadable instead of missing.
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

// CreateFileW signals failure with INVALID_HANDLE_VALUE, which is not null; mapping it to null
// lets callers test the pointer and keeps CloseHandle from being called on it.
UniqueHandle Own(HANDLE handle) { return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

}  // namespace

MidiFileRead ReadMidiFile(const std::wstring& path, const std::string& shownPath) {
    MidiFileRead read;
    // Both lambdas move `read` out, so their result has to be returned at once and `read` not
    // touched afterwards. A refusal after the read loop still carries the bytes; `outcome` decides
    // whether they count.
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
    // A file deleted since the attributes were read ends up as Missing here, just as if it had
    // never been found.
    if (!file) return unreadable(GetLastError());
    // The size query and the read loop below rely on a disk file; a pipe or a character device has
    // no fixed length to read up to.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        return refuse(Quoted(shownPath) + " is not a MIDI file (not a file on a disk)", reason::kNotMidi);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return unreadable(GetLastError());
    // Checked before the buffer is sized, so that an oversized file costs no memory.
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
        // ReadFile counts in 32 bits, so the file is read in pieces of at most 1 MiB: 2,500,000
        // bytes take two full pieces and one of 402,848. Bytes added to the file after its size
        // was taken are not read.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(read.bytes.size() - got, 1u << 20));
        DWORD now = 0;
        if (!ReadFile(file.get(), read.bytes.data() + got, want, &now, nullptr))
            return unreadable(GetLastError());
        if (now == 0) break;  // the file shrank meanwhile
        got += now;
    }
    // Cuts off the zeros left from sizing the buffer when the file shrank, so that the check
    // judges only bytes that were read.
    read.bytes.resize(got);
    if (auto refused = CheckMidiFileBytes(read.bytes, shownPath, &read.timing)) {
        return refuse(*refused, reason::kNotMidi);
    }
    read.outcome = MidiFileRead::Outcome::Read;
    return read;
}

namespace {

constexpr std::wstring_view kCopyPrefix = L"lyrabox_plugin_";

std::uint64_t FileTimeValue(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// Whether the process that wrote a copy at `written` under number `pid` has ended: no process has
// that number now, the one that has it has exited, or it started after the copy was written.
bool WriterHasEnded(DWORD pid, const FILETIME& written) {
    // This limited right is enough for both the exit code and the times, and is granted for more
    // processes than the full query right.
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // denied: someone else's, alive
    DWORD exitCode = 0;
    // An ended process can still be opened as long as somebody holds a handle to it, so opening it
    // does not prove that it runs.
    if (GetExitCodeProcess(process.get(), &exitCode) && exitCode != STILL_ACTIVE) return true;
    FILETIME created{}, exited{}, kernel{}, user{};
    // Without times the question stays open, and the copy is kept.
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return false;
    // Process numbers are reused: a copy written at 10:00 under a number whose process started at
    // 10:05 belongs to an earlier process. A writer's own start always precedes its copies.
    return FileTimeValue(created) > FileTimeValue(written);
}

// The process number in a copy's name "lyrabox_plugin_<pid>_<n>.mid", or std::nullopt for a name
// of another form.
std::optional<DWORD> CopyOwner(std::wstring_view name) {
    if (name.substr(0, kCopyPrefix.size()) != kCopyPrefix) return std::nullopt;
    name.remove_prefix(kCopyPrefix.size());
    const auto separator = name.find(L'_');
    // The largest process number, 4294967295, has ten digits; the limit also keeps the 64-bit sum
    // below from overflowing.
    if (separator == 0 || separator == std::wstring_view::npos || separator > 10) return std::nullopt;
    std::uint64_t pid = 0;
    for (const wchar_t c : name.substr(0, separator)) {
        if (c < L'0' || c > L'9') return std::nullopt;
        pid = pid * 10 + static_cast<unsigned>(c - L'0');
    }
    const std::wstring_view rest = name.substr(separator + 1);
    // Five characters are the least possible: one digit and ".mid".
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
    // A length above MAX_PATH is the size that would be needed, in which case the buffer holds no
    // usable path.
    if (length == 0 || length > MAX_PATH) return std::wstring();
    return folder;
}

int RemoveStaleCopies(const std::wstring& folder) {
    if (folder.empty()) return 0;
    WIN32_FIND_DATAW found{};
    // The folder must end in a separator, as TemporaryFolder returns it. The pattern is only a
    // coarse filter, since its stars match any characters; CopyOwner then insists on digits.
    const std::wstring pattern = folder + std::wstring(kCopyPrefix) + L"*_*.mid";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int removed = 0;
    do {
        // `continue` in a do-while loop jumps to the condition, so the search still moves on to
        // the next file.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const auto owner = CopyOwner(found.cFileName);
        if (!owner || !WriterHasEnded(*owner, found.ftCreationTime)) continue;
        // A copy that cannot be deleted, for instance because it is still open, is left for a
        // later call and not counted.
        if (DeleteFileW((folder + found.cFileName).c_str())) ++removed;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return removed;
}

std::wstring WritePrivateCopy(std::span<const std::uint8_t> bytes) {
    // Players of several registrations write their copies on their own threads.
    static std::atomic<unsigned> counter{0};
    const std::wstring folder = TemporaryFolder();
    if (folder.empty()) return std::wstring();
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::wstring name = folder + std::wstring(kCopyPrefix) + std::to_wstring(GetCurrentProcessId()) +
                            L"_" + std::to_wstring(counter++) + L".mid";
        // CREATE_NEW never overwrites an existing file, and a share mode of 0 keeps others out
        // until the copy is complete.
        UniqueHandle file = Own(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_TEMPORARY, nullptr));
        if (!file) {
            // Each attempt takes a new number: if process 1234 finds ..._1234_0.mid in place, it
            // goes on to ..._1234_1.mid, for at most eight names.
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
        // The handle shares nothing, so it must be closed before the file can be deleted here or
        // opened by the caller.
        file.reset();
        if (written != bytes.size()) {
            DeleteFileW(name.c_str());
            return std::wstring();
        }
        return name;
    }
    return std::wstring();
}

}  // namespace sonvaro::lyrabox_plugin
