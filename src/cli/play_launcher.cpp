// `play` as sonvaro-cli sees it: its synopsis (from the shared table, nothing loaded) and the
// loading of the play module from beside the program (or, installed, from the programs' private
// folder) when `play` runs. With --accompaniment FILE is a score, read and converted here as
// `convert SCORE OUT --accompaniment` converts it (the module has no converter), into a private
// temporary folder that the module plays from and that is removed when it returns.
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/private_folder.h"
#include "cli/play_module.h"
#include "cli/play_syntax.h"
#include "cli/score_input.h"
#include "cli/song_input.h"
#include "score/songbook_midi.h"

namespace sonvaro::cli {

namespace {

int cannotLoad(const std::string& module, const std::string& why) {
    std::cerr << "sonvaro-cli play: cannot load " << escapeForOneLine(module) << ": " << escapeForOneLine(why)
              << '\n';
    return 1;
}

int failed(const std::string& message) {
    std::cout.flush();
    std::cerr << "sonvaro-cli play: " << message << '\n';
    return 1;
}

int runModule(std::span<char* const> args) {
#if defined(_WIN32)
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0) return cannotLoad(kPlayModuleBaseName, "the program's own path cannot be read");
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    const std::filesystem::path module =
        std::filesystem::path(self).parent_path() / (std::string(kPlayModuleBaseName) + ".dll");
    HMODULE library = LoadLibraryExW(module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        return cannotLoad(module.string(), std::system_category().message(static_cast<int>(GetLastError())));
    }
    auto entry = reinterpret_cast<PlayModuleEntry>(
        reinterpret_cast<void*>(GetProcAddress(library, kPlayModuleExport)));
#else
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return cannotLoad(kPlayModuleBaseName, "the program's own path cannot be read: " + error.message());
    const std::string fileName = std::string(kPlayModuleBaseName) + ".so";
    std::filesystem::path module = self.parent_path() / fileName;
    // Installed, the module sits in the programs' private folder (<prefix>/<libdir>/sonvaro). When
    // it is in neither place, the failure names the usual one, beside the program.
    if (!std::filesystem::exists(module, error)) {
        const auto installed =
            (self.parent_path() / SONVARO_INSTALLED_PLUGIN_DIR / fileName).lexically_normal();
        if (std::filesystem::exists(installed, error)) module = installed;
    }
    void* library = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return cannotLoad(module.string(), ::dlerror());
    auto entry = reinterpret_cast<PlayModuleEntry>(::dlsym(library, kPlayModuleExport));
#endif
    if (entry == nullptr) return cannotLoad(module.string(), std::string("no ") + kPlayModuleExport);
    // Never unloaded: the player's threads and the module's static objects end with the process.
    return entry(static_cast<int>(args.size()), args.data());
}

// FILE begins as a MIDI file does: it has no chord names to play.
bool looksLikeMidi(const std::string& path) {
    if (path == "-") return false;
    std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
    char head[4] = {};
    return in.read(head, 4) && std::memcmp(head, "MThd", 4) == 0;
}

// `play SCORE --accompaniment ...`: SCORE converted (its front matter applied, the songbook
// notation's chord names played; the template's notation has none and plays as converted), then
// the module plays the converted file with the other options. Score errors are told as convert
// tells them (exit status 2).
int playScoreWithAccompaniment(std::span<char* const> arguments) {
    PlayArguments args;
    if (const auto status = parseArguments(kPlaySyntax, arguments, args)) return *status;
    const std::string name = scoreName(args.file);
    if (looksLikeMidi(args.file)) {
        return failed("\"" + name +
                      "\" is a MIDI file: --accompaniment plays the chord names of a score; give its score "
                      "file (nothing was played)");
    }
    std::u16string score;
    FileIdentity identity;
    if (std::string message; !readScore(args.file, score, message, &identity)) return failed(message);
    if (args.wav) {
        const FileIdentity out = *args.wav == "-" ? identityOfStandardOutput() : identityOfPath(*args.wav);
        if (const auto refusal =
                refuseOverwritingInput(identity, out, escapeForOneLine(*args.wav), name, "score"))
            return failed(*refusal);
    }
    const std::optional<SongInput> song = readSongInput(args.file, score, false);
    if (!song) return 2;
    MidiBytes midi;
    try {
        std::ostream silent(nullptr);
        midi = score::makeNotatedSongMidiBytes(std::u16string_view(score).substr(song->bodyStart),
                                               song->fields, silent, nullptr, {.accompaniment = true});
    } catch (const ScoreError& e) {
        return reportScoreError(args.file, score, *song, e);
    }
    std::u16string().swap(score);

    const PrivateFolder folder;
    std::string stem =
        std::filesystem::path(std::u8string(args.file.begin(), args.file.end())).stem().string();
    if (stem.empty() || args.file == "-") stem = "score";
    const std::filesystem::path converted = folder.path() / (stem + ".mid");
    {
        std::ofstream out(converted, std::ios::binary);
        out.write(reinterpret_cast<const char*>(midi.bytes.data()),
                  static_cast<std::streamsize>(midi.bytes.size()));
        out.close();
        if (!out)
            return failed("cannot write the converted score in " + escapeForOneLine(folder.path().string()));
    }
    // The module's own command line: the converted file for FILE, every other option as given.
    std::vector<std::string> words{converted.string()};
    if (args.wav) words.insert(words.end(), {"--wav", *args.wav});
    if (args.speed) words.insert(words.end(), {"--speed", std::to_string(*args.speed)});
    if (args.loop) words.emplace_back("--loop");
    if (args.fromTick) words.insert(words.end(), {"--from-tick", std::to_string(*args.fromTick)});
    if (args.toTick) words.insert(words.end(), {"--to-tick", std::to_string(*args.toTick)});
    if (args.countIn) words.emplace_back("--count-in");
    if (args.metronome) words.emplace_back("--metronome");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    return runModule(argv);
}

}  // namespace

std::string playSynopsis() { return synopsis(kPlaySyntax); }

int runPlay(std::span<char* const> args) {
    const bool accompaniment = std::any_of(args.begin(), args.end(), [](const char* word) {
        return std::string_view(word) == "--accompaniment";
    });
    return accompaniment ? playScoreWithAccompaniment(args) : runModule(args);
}

}  // namespace sonvaro::cli
