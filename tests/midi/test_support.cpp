/*
 * Gives the MIDI tests their scratch directories, raw file access, shell calls and a second
 * opinion on written files. A test renders its own track model as one line of text, queues that
 * line with the file's path, and a later verify call compares the queue with what an outside
 * reader prints. The queue is the state kept between those calls, and its order matters, because
 * printed lines are matched to files by position.
 */
#include "test_support.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace sonvaro::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device device;
    // A name already taken makes create_directory return false, so another random number is tried.
    // path_ is set only once the directory was created here, since the destructor deletes
    // everything below it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("sonvaro-test-" + std::to_string(device()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the test process.
    fs::remove_all(path_, ignored);
}

std::vector<unsigned char> readBytes(const fs::path& file) {
    // A file that cannot be opened gives an empty vector, not an error. Binary mode keeps line-end
    // bytes unchanged on Windows.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string summarize(const MidiTrack& track) {
    std::ostringstream out;
    // A copy: a track gives its events by value (a compact track makes them as they are read).
    NoteOnEvent pendingOn;
    bool pending = false;
    auto add = [&out](const std::string& token) {
        if (out.tellp() > 0) {
            out << ' ';
        }
        out << token;
    };
    for (std::size_t i = 0; i < track.size(); ++i) {
        const TrackEvent& event = track[i];
        if (pending) {
            const auto* off = std::get_if<NoteOffEvent>(&event);
            // The off event must come directly after its on event. Note 60 on at delta 0, then off
            // at delta 400, gives "60x400".
            if (off != nullptr && off->noteNumber == pendingOn.noteNumber && off->channel == 1 &&
                off->velocity == 0) {
                add(std::to_string(pendingOn.noteNumber) + "x" + std::to_string(off->deltaTime));
                pending = false;
                continue;
            }
            // The current event is not used up here: it goes on to the tests below and may itself
            // start a note.
            add("?unpaired");
            pending = false;
        }
        if (const auto* on = std::get_if<NoteOnEvent>(&event);
            on != nullptr && on->channel == 1 && on->velocity == 100 && on->deltaTime == 0) {
            pendingOn = *on;
            pending = true;
        } else if (const auto* pc = std::get_if<ProgramChangeMidiEvent>(&event);
                   pc != nullptr && pc->channel == 1 && pc->deltaTime == 0) {
            add("pc" + std::to_string(pc->programNumber));
        } else if (const auto* tempo = std::get_if<SetTempoEvent>(&event)) {
            add("tempo" + std::to_string(tempo->microsecondsPerBeat));
        } else if (const auto* ts = std::get_if<TimeSignatureEvent>(&event)) {
            add("ts" + std::to_string(ts->numerator) + "/" + std::to_string(ts->denominator) + "/" +
                std::to_string(ts->metronome) + "/" + std::to_string(ts->thirtyseconds().value_or(8)));
        } else if (std::holds_alternative<EndOfTrackEvent>(event) && i + 1 == track.size()) {
        } else {
            // A note-on with another channel, velocity or delta time lands here too, as does an
            // end of track that is not last, so a departure from the expected shape shows up in
            // the text.
            add("?event" + std::to_string(event.index()));
        }
    }
    if (pending) {
        add("?unpaired");
    }
    if (track.empty() || !std::holds_alternative<EndOfTrackEvent>(track.back())) {
        add("?no-end-of-track");
    }
    return out.str();
}

std::string templateFileSummary(const std::string& notes) {
    return "f1 t400|ts4/4/24/8 tempo487804 pc1|" + notes;
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and a new quote opened: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

int runCommand(const std::string& command) {
    const int status = std::system(command.c_str());
#ifdef _WIN32
    return status;
#else
    // std::system returns a wait status here, not an exit code; a command ended by a signal has no
    // exit code and gives -1.
    if (status == -1 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
#endif
}

void IndependentReader::expect(const fs::path& file, std::string summary) {
    files_.emplace_back(file, std::move(summary));
}

void IndependentReader::verify() {
#ifdef _WIN32
    // The Windows build runs its tests under Wine, where the reader (Python) is not at hand; the
    // Linux build reads every one of these files.
    files_.clear();
    return;
#else
    if (files_.empty()) {
        return;
    }
    std::string command = "/usr/bin/python3 " + shellQuote(SONVARO_READ_MIDI_PY);
    for (const auto& [file, summary] : files_) {
        command += " " + shellQuote(file.string());
    }
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << "cannot start the reader";
    std::string output;
    char chunk[4096];
    std::size_t n;
    // The pipe is read to its end before pclose, which waits for the reader to exit; a reader
    // still writing would otherwise lose its output.
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, n);
    }
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader failed: " << output;

    std::istringstream lines(output);
    std::string line;
    for (const auto& [file, summary] : files_) {
        // The reader must print one line per file, in the order of the command line. A missing
        // line stops the check, while a differing one lets the remaining files be compared.
        ASSERT_TRUE(std::getline(lines, line)) << "reader printed nothing for " << file;
        EXPECT_EQ(line, summary) << "independent reader on " << file;
    }
    files_.clear();
#endif
}

}  // namespace sonvaro::test
