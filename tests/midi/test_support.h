#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "midi/midi_track.h"

namespace sonvaro::test {

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::vector<unsigned char> readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::string& bytes);

// The summary the independent reader prints for a track (see read_midi.py), made from the model.
std::string summarize(const MidiTrack& track);

// The summary of a template-based file whose notes track summarizes as `notes`.
std::string templateFileSummary(const std::string& notes);

// Collects files and what they must hold, then reads all of them with /usr/bin/python3 and
// mido in one process and reports every file whose summary differs (gtest failures).
class IndependentReader {
public:
    void expect(const std::filesystem::path& file, std::string summary);
    void verify();  // runs the reader once over every file added since the last verify

private:
    std::vector<std::pair<std::filesystem::path, std::string>> files_;
};

// Runs a command through /bin/sh with standard input, output and error redirected to files.
// Returns the exit status (or -1 when the command did not exit normally).
int runCommand(const std::string& command);
std::string shellQuote(const std::string& text);

}  // namespace sonvaro::test
