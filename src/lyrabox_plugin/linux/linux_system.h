// The Linux answers behind the protocol's system queries, and the checks the player makes before it
// hands anything to FluidSynth. Pure helpers where possible, so each can be tested on its own.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lyrabox_plugin/midi_file_check.h"
#include "lyrabox_plugin/midi_timing.h"
#include "lyrabox_plugin/player_method_handler.h"

namespace sonvaro::lyrabox_plugin {

// "Linux " followed by the kernel release (uname); "Linux " alone when uname fails, as the Windows
// side ends with its space when it cannot name the version.
std::string LinuxPlatformVersion();

// The current working directory, byte for byte, or std::nullopt when it cannot be read (removed,
// or no permission on a parent).
std::optional<std::string> LinuxCurrentPath();

// One line in the style of a shell command line: arguments joined by spaces, an argument that is
// empty or holds blanks, quotes, backslashes or shell characters put in double quotes, with the
// characters that stay special inside them escaped by a backslash. Linux keeps no original command
// line, so this is how "main_args" shows the argument vector unambiguously.
std::string JoinCommandLine(const std::vector<std::string>& args);
// The arguments of this process (from /proc/self/cmdline), joined as above; empty when unreadable.
std::string LinuxCommandLine();

// 36 characters: "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X" over the 16 bytes read as
// a GUID's fields (first three big-endian here: the bytes carry no other order). Upper-case
// hexadecimal letters everywhere but in the third group.
std::string FormatGuid(const std::array<std::uint8_t, 16>& bytes);
// A random (version 4) identifier from the kernel's random source. On success writes
// "guid: <text>\n" to standard output; on failure writes "create guid error\n" to standard output
// and standard error and returns std::nullopt.
std::optional<std::string> CreateGuidText();

// Reads a MIDI file whole and every event in it. On failure returns std::nullopt and sets `error`
// to a plain message naming the path: unreadable (with the system's reason), not a regular file,
// too large (above kMaxMidiFileBytes), not MIDI or broken (CheckMidiFileBytes). `timing`, when
// given, receives the file's timing.
// What is returned is the file as the synthesizer is to read it: its header (6 bytes long) and
// the tracks the header counts, one after another. The file format lets other chunks stand between
// them, and a longer header, which FluidSynth's reader does not skip (it would play nothing, or
// refuse the file).
std::optional<std::vector<std::uint8_t>> ReadMidiFile(const std::string& path, std::string& error,
                                                      MidiTiming* timing = nullptr);

// The tracks of a file FluidSynth's player reads: it takes the header's count a byte at a time as
// signed characters, so a count of 128 or more comes out wrong and nothing is played.
inline constexpr int kMaxFluidSynthTracks = 127;
// FluidSynth's player counts the ticks it has played in a C int.
inline constexpr std::int64_t kMaxFluidSynthTick = 2147483647;

// Why FluidSynth's player cannot play the whole of a file read by ReadMidiFile, or std::nullopt:
//   - more tracks than kMaxFluidSynthTracks (reason not-midi);
//   - its events reach beyond what the player's tick counter can reach (reason not-midi). The
//     player turns its time into ticks once a block of the synthesizer (`blockSeconds`), so the
//     counter must hold the last event's tick plus one block's worth of ticks at the tempo in
//     force there, played at the fastest speed (kMaxSpeedPercent). Past it the counter wraps:
//     what lies beyond is never played, and the player never ends or stops early. The counter
//     goes on after the last event while its notes ring (`tailSeconds`), and must hold that too:
//     at a fast enough tempo (a division of 32767 at 1 µs a quarter counts 3.3e10 ticks a second)
//     it overflowed in that time, and the player seemed never to end.
// The message names the file as `path` and gives its length.
std::optional<PlayFailure> CheckFluidSynthCanPlay(const MidiTiming& timing, const std::string& path,
                                                  double blockSeconds, double tailSeconds);

// "at tick N" for a tick of FluidSynth's player, which counts in a C int: a count that overflowed
// to a negative number is told as what it is, never shown as it is.
std::string PlayerTickText(int tick);

// A length in seconds as H:MM:SS.
std::string ClockText(double seconds);

// The General MIDI SoundFonts that Debian packages install, in the order they are tried.
std::vector<std::filesystem::path> DebianSoundFonts();

struct SoundFontChoice {
    std::filesystem::path path;    // empty when nothing was found
    bool fromEnvironment = false;  // named by SONVARO_SOUNDFONT
    std::string error;             // why nothing was found, when path is empty
};
// The SoundFont to load: the file that `environmentValue` names when it is set and non-empty (and
// only that one: a font the user chose is never silently replaced by another), else the first of
// `candidates` that is a regular file (a symlink to one counts).
SoundFontChoice ChooseSoundFont(const char* environmentValue,
                                const std::vector<std::filesystem::path>& candidates);

}  // namespace sonvaro::lyrabox_plugin
