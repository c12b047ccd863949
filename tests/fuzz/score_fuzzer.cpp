// Any score either stops with a score error or yields a file that the strict check accepts.
//
// Input: each byte is one UTF-16 code unit, except that 0xFF and the two bytes after it form
// one unit (big-endian), so the corpus stays readable and every unit, surrogates included, is
// reachable.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "midi/midi_writer.h"
#include "score_fuzzer.h"
#include "tool/MidiCreate.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "score_fuzzer: %s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string score;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            score.push_back(static_cast<char16_t>((data[i + 1] << 8) | data[i + 2]));
            i += 2;
        } else {
            score.push_back(data[i]);
        }
    }

    std::vector<std::uint8_t> bytes;
    std::ostringstream log;
    try {
        sonvaro::MidiFile file = sonvaro::MidiCreate().makeTextToMidiFile(score, log);
        bytes = sonvaro::MidiWriter().writeMidiToBuffer(file);
    } catch (const sonvaro::ScoreError& e) {
        if (e.index() >= score.size() || e.line() < 1 || e.column() < 1 || e.message().empty()) {
            fail(std::string("score error without a proper position: ") + e.what());
        }
        const char16_t at = score[e.index()];
        if (std::u16string_view(u"+-#/_.,]").find(at) == std::u16string_view::npos) {
            fail("score error at a character that cannot cause one");
        }
        return 0;
    } catch (const std::exception& e) {
        fail(std::string("a successful conversion was refused by the writer: ") + e.what());
    }

    const std::string problem = sonvaro::fuzz::strictCheck(bytes);
    if (!problem.empty()) {
        fail("strict check: " + problem);
    }

    // The log must not change the result.
    std::ostream nowhere(nullptr);
    sonvaro::MidiFile quiet = sonvaro::MidiCreate().makeTextToMidiFile(score, nowhere);
    if (sonvaro::MidiWriter().writeMidiToBuffer(quiet) != bytes) {
        fail("the result depends on the log stream");
    }
    return 0;
}
