/*
 * Answers system queries (kernel release, working directory, command line, random identifier) and
 * prepares a melody for FluidSynth. For playback, ReadMidiFile tests the file's kind and size
 * before reading it, has the shared MIDI check judge the bytes and fill the timing, and only then
 * trims them in place. CheckFluidSynthCanPlay takes that timing and decides whether the player's
 * limits hold the file, while ChooseSoundFont picks the instrument file. Failures come back as an
 * empty optional, a message or a PlayFailure, and the functions share no state.
 */
#include "lyrabox_plugin/linux/linux_system.h"

#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <system_error>

namespace sonvaro::lyrabox_plugin {

std::string LinuxPlatformVersion() {
    std::string version = "Linux ";
    utsname name{};
    if (uname(&name) == 0) version += name.release;
    return version;
}

std::optional<std::string> LinuxCurrentPath() {
    // glibc sizes the buffer itself, so a deep directory is never cut short.
    std::unique_ptr<char, decltype(&std::free)> directory(getcwd(nullptr, 0), &std::free);
    if (!directory) return std::nullopt;
    return std::string(directory.get());
}

namespace {

bool NeedsQuotes(const std::string& arg) {
    // Without quotes an empty argument would leave only a blank and vanish from the line.
    if (arg.empty()) return true;
    for (const char c : arg) {
        if (std::strchr(" \t\n\r\"'\\$`*?[]{}()<>|&;#~!", c) != nullptr) return true;
    }
    return false;
}

}  // namespace

std::string JoinCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        // An empty argument still adds two quotes, so the line is empty only before the first
        // argument: {"a", "", "b c"} becomes a "" "b c".
        if (!line.empty()) line += ' ';
        if (!NeedsQuotes(arg)) {
            line += arg;
            continue;
        }
        line += '"';
        for (const char c : arg) {
            // These four characters keep their special meaning inside double quotes, so each gets
            // a backslash; blanks, stars and the like are covered by the quotes alone. The
            // argument a$b becomes "a\$b".
            if (c == '"' || c == '\\' || c == '$' || c == '`') line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}

std::string LinuxCommandLine() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file) return std::string();
    // The size of a /proc file is not known beforehand, so it is read until its end.
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    std::size_t start = 0;
    // The kernel ends each argument with a NUL, so the bytes a NUL NUL b NUL give "a", "" and "b".
    // Stepping past the last NUL makes start equal the size, which ends the loop without adding a
    // false empty argument.
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        args.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    return JoinCommandLine(args);
}

std::string FormatGuid(const std::array<std::uint8_t, 16>& b) {
    // Each byte is widened to unsigned before its shift; left as an int, a first byte of 0x80 or
    // more would land in the sign bit. Bytes 12 34 56 78 give 12345678.
    const unsigned data1 = (unsigned{b[0]} << 24) | (unsigned{b[1]} << 16) | (unsigned{b[2]} << 8) | b[3];
    const unsigned data2 = (unsigned{b[4]} << 8) | b[5];
    const unsigned data3 = (unsigned{b[6]} << 8) | b[7];
    char text[64];
    std::snprintf(text, sizeof text, "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3,
                  b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::optional<std::string> CreateGuidText() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
    // for the remainder until all 16 are there. Only EINTR is retried; another error, or zero
    // bytes, ends the attempt.
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            std::fputs("create guid error\n", stdout);
            std::fflush(stdout);
            std::fputs("create guid error\n", stderr);
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
    }
    // Version 4 (random) and the standard variant, as the system identifiers of other platforms.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string text = FormatGuid(bytes);
    std::printf("guid: %s\n", text.c_str());
    std::fflush(stdout);
    return text;
}

namespace {

// Rewrites a file that passed CheckStandardMidiFile as its header, 6 bytes long, followed by the
// tracks the header counts and nothing else. In place: the kept chunks only ever move forward.
void KeepHeaderAndTracks(std::vector<std::uint8_t>& bytes) {
    // Read before the length field is overwritten with 6 below, because the old length tells where
    // the first chunk starts.
    const std::uint32_t headerLength = ReadBigEndian(bytes, 4, 4);
    const std::uint32_t tracks = ReadBigEndian(bytes, 10, 2);
    // from walks the chunks as they stood, and to marks the end of what is kept. With a header
    // length of 8, from starts at 16 and to at 14, so the first track moves down two bytes. The
    // check refuses lengths under 6, hence to never passes from and no unread chunk is
    // overwritten.
    std::size_t from = 8 + headerLength;
    std::size_t to = 14;
    bytes[4] = bytes[5] = bytes[6] = 0;
    bytes[7] = 6;
    // No bounds test is needed, since the check has already found this many whole tracks; on
    // unchecked bytes the loop could run past the end.
    for (std::uint32_t found = 0; found < tracks;) {
        const std::size_t size = 8 + ReadBigEndian(bytes, from + 4, 4);
        if (HasTag(bytes, from, "MTrk")) {
            // Source and target may overlap when the gap is smaller than the chunk, which memmove
            // allows and memcpy does not.
            if (to != from) std::memmove(bytes.data() + to, bytes.data() + from, size);
            to += size;
            ++found;
        }
        from += size;
    }
    bytes.resize(to);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadMidiFile(const std::string& path, std::string& error,
                                                      MidiTiming* timing) {
    const std::string quoted = "\"" + path + "\"";
    std::error_code code;
    // status follows symbolic links, so a link to a regular file is accepted.
    const auto status = std::filesystem::status(path, code);
    if (code) {
        error = "cannot read " + quoted + ": " + code.message();
        return std::nullopt;
    }
    // A directory, a device or a pipe would block or never end; none of them is a melody.
    if (!std::filesystem::is_regular_file(status)) {
        error = quoted + " is not a MIDI file (not a regular file)";
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, code);
    if (code) {
        error = "cannot read " + quoted + ": " + code.message();
        return std::nullopt;
    }
    // Tested before the allocation, so a huge file costs no memory.
    if (size > kMaxMidiFileBytes) {
        error = TooLargeToPlay(path, size);
        return std::nullopt;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot read " + quoted + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    // Running out of memory becomes an ordinary error message here; the file is a plain C handle,
    // so it must be closed by hand on this path too.
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        std::fclose(file);
        error = "out of memory reading " + quoted + " (" + std::to_string(size) + " bytes)";
        return std::nullopt;
    }
    // A short count can mean an error or just an earlier end of file; ferror tells them apart. A
    // file that grew after it was measured is read only up to the measured size.
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    // Saved at once, because fclose may change errno before the message is built.
    const int readErrno = errno;
    std::fclose(file);
    if (failed) {
        error = "cannot read " + quoted + ": " + std::strerror(readErrno);
        return std::nullopt;
    }
    bytes.resize(got);  // the file may have shrunk meanwhile
    // Judges the bytes that really arrived, so a file that shrank in the middle of a counted track
    // is refused as cut off.
    if (auto refused = CheckMidiFileBytes(bytes, path, timing)) {
        error = *refused;
        return std::nullopt;
    }
    // Must follow the check, whose guarantees it relies on. The timing taken from the untrimmed
    // bytes still fits, as it too covers just the counted tracks.
    KeepHeaderAndTracks(bytes);
    return bytes;
}

std::optional<PlayFailure> CheckFluidSynthCanPlay(const MidiTiming& timing, const std::string& path,
                                                  double blockSeconds, double tailSeconds) {
    const std::string quoted = "\"" + path + "\"";
    if (timing.trackCount() > kMaxFluidSynthTracks) {
        return PlayFailure(quoted + " has " + std::to_string(timing.trackCount()) +
                               " tracks; FluidSynth's player reads files of at most " +
                               std::to_string(kMaxFluidSynthTracks),
                           reason::kNotMidi);
    }
    // SMPTE time is refused by FluidSynth's reader itself, which says so.
    if (timing.ticksPerQuarter() == 0) return std::nullopt;
    // The player's time is in whole milliseconds: a step may count one more. After the last event
    // its counter goes on while the last notes ring (the tail), and is read all that time.
    const double ticksPerSecond = static_cast<double>(timing.ticksPerQuarter()) * 1e6 /
                                  static_cast<double>(timing.TempoAt(timing.endTick()));
    const double step = (blockSeconds + 0.001 + tailSeconds) * ticksPerSecond * kMaxSpeedPercent / 100.0;
    // Leaves room for the last step, rounded up, and one tick more: a step of 1000.2 ticks gives
    // 2147483647 - 1001 - 1 = 2147482645 as the highest last tick accepted.
    const double reachable = static_cast<double>(kMaxFluidSynthTick) - std::ceil(step) - 1;
    if (static_cast<double>(timing.endTick()) <= reachable) return std::nullopt;
    const std::string length = quoted + " lasts " + std::to_string(timing.endTick()) + " ticks (" +
                               ClockText(timing.SecondsAt(timing.endTick())) +
                               "), more than FluidSynth's player can count: ";
    // Here one step alone uses up the counter, and reachable may even be negative, so naming a
    // reachable tick would make no sense; the message gives the tick rate instead.
    if (reachable < 1) {
        char perSecond[64];
        std::snprintf(perSecond, sizeof perSecond, "%.4g", ticksPerSecond);
        return PlayFailure(length + "at this file's tempo it counts " + perSecond +
                               " ticks a second, and its counter (at most " +
                               std::to_string(kMaxFluidSynthTick) +
                               ") would overflow before the last notes end",
                           reason::kNotMidi);
    }
    // reachable is a whole number between 1 and the counter's limit at this point, so the cast
    // loses nothing.
    return PlayFailure(length + "it reaches tick " + std::to_string(static_cast<std::int64_t>(reachable)) +
                           " at this file's tempo",
                       reason::kNotMidi);
}

std::string PlayerTickText(int tick) {
    if (tick >= 0) return "at tick " + std::to_string(tick);
    return "past tick " + std::to_string(kMaxFluidSynthTick) + ", where FluidSynth's tick counter overflows";
}

std::string ClockText(double seconds) {
    // Rounded to whole seconds before splitting, so a carry reaches the minutes: 59.5 shows as
    // 0:01:00, not 0:00:60, and 3725.6 as 1:02:06.
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

std::vector<std::filesystem::path> DebianSoundFonts() {
    return {
        "/usr/share/sounds/sf2/default-GM.sf2",  // the alternative the GM font packages point
        "/usr/share/sounds/sf2/FluidR3_GM.sf2",  // fluid-soundfont-gm
        "/usr/share/sounds/sf2/TimGM6mb.sf2",    // timgm6mb-soundfont
        "/usr/share/sounds/sf2/MuseScore_General.sf2", "/usr/share/sounds/sf3/default-GM.sf3",
        "/usr/share/sounds/sf3/MuseScore_General.sf3",
    };
}

SoundFontChoice ChooseSoundFont(const char* environmentValue,
                                const std::vector<std::filesystem::path>& candidates) {
    SoundFontChoice choice;
    // A variable set to an empty string counts as unset and leads to the candidates.
    if (environmentValue != nullptr && *environmentValue != '\0') {
        // Set before the file is tested, so a caller can tell a bad choice by the user from a
        // system without fonts.
        choice.fromEnvironment = true;
        std::error_code code;
        // The error_code overload returns false instead of throwing when the path cannot be
        // examined.
        if (std::filesystem::is_regular_file(environmentValue, code)) {
            choice.path = environmentValue;
        } else {
            choice.error = std::string("the SoundFont \"") + environmentValue +
                           "\" named by SONVARO_SOUNDFONT is not a readable file";
        }
        return choice;
    }
    std::string looked;
    for (const auto& candidate : candidates) {
        std::error_code code;
        if (std::filesystem::is_regular_file(candidate, code)) {
            choice.path = candidate;
            return choice;
        }
        // Each rejected path is collected, so the final message shows where the search went.
        if (!looked.empty()) looked += ", ";
        looked += candidate.string();
    }
    choice.error = "no General MIDI SoundFont found (looked for " + (looked.empty() ? "none" : looked) +
                   "; install timgm6mb-soundfont or set SONVARO_SOUNDFONT)";
    return choice;
}

}  // namespace sonvaro::lyrabox_plugin
