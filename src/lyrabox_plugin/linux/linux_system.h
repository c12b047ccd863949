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

namespace lyrabox_plugin {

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
std::optional<std::vector<std::uint8_t>> ReadMidiFile(const std::string& path, std::string& error,
                                                      MidiTiming* timing = nullptr);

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

}  // namespace lyrabox_plugin
