// Where the time of a conversion goes: reading (UTF-8 to UTF-16), converting (score to model),
// encoding (model to bytes), the direct conversion the command line uses (score to bytes, no
// model) and writing (atomic replace), each on its own and together, next to the one-pass
// baseline that builds the same bytes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <streambuf>

#include "baseline_encoder.h"
#include "io/output_file.h"
#include "midi/midi_writer.h"
#include "score_text.h"
#include "tool/MidiCreate.h"
#include "tool/utf8.h"

namespace {

using namespace sonvaro;

// Accepts and drops everything, like standard output sent to /dev/null, without system calls.
class DiscardBuffer : public std::streambuf {
protected:
    // Reports all n characters as taken; a smaller count would make the stream set its error
    // state.
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    // Returns something other than end-of-file, which would mean failure: the stream would then
    // turn bad and skip the formatting that is to be measured.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// The name is fixed, so BM_WriteFile and BM_Whole write to the same path, and each iteration after
// the first replaces an existing file.
std::filesystem::path outputPath() {
    return std::filesystem::temp_directory_path() / "sonvaro-bench-output.mid";
}

// Called after the timing loop, when the iteration count is final: 50 iterations over 10,000
// characters make 500,000 items, from which the library works out items per second.
void setCharacters(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetLabel("items = score characters");
}

// The score is built before the loop, so only decoding is timed. DoNotOptimize keeps the compiler
// from dropping the unused result.
void BM_ReadUtf8(benchmark::State& state) {
    const std::string bytes = bench::makeScore(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeUtf8(bytes));
    }
    setCharacters(state);
}

void BM_Convert(benchmark::State& state) {
    const std::u16string score = decodeUtf8(bench::makeScore(static_cast<std::size_t>(state.range(0))));
    // A stream without a buffer starts in the bad state, so formatted output to it is skipped
    // early and the log costs next to nothing.
    std::ostream silent(nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(MidiCreate().makeTextToMidiFile(score, silent));
    }
    setCharacters(state);
}

// The same conversion as BM_Convert, but into a stream in a good state: log text is really
// formatted and then dropped. The gap between the two is the price of the log.
void BM_ConvertWithLog(benchmark::State& state) {
    const std::u16string score = decodeUtf8(bench::makeScore(static_cast<std::size_t>(state.range(0))));
    DiscardBuffer discard;
    std::ostream log(&discard);
    for (auto _ : state) {
        benchmark::DoNotOptimize(MidiCreate().makeTextToMidiFile(score, log));
    }
    setCharacters(state);
}

void BM_Encode(benchmark::State& state) {
    const std::u16string score = decodeUtf8(bench::makeScore(static_cast<std::size_t>(state.range(0))));
    std::ostream silent(nullptr);
    // The model is built once, outside the timing, and encoded again in every iteration.
    MidiFile file = MidiCreate().makeTextToMidiFile(score, silent);
    for (auto _ : state) {
        benchmark::DoNotOptimize(MidiWriter().writeMidiToBuffer(file));
    }
    setCharacters(state);
}

// Starts from decoded text like BM_Convert, so the two compare directly; decoding is in neither.
void BM_ConvertDirect(benchmark::State& state) {
    const std::u16string score = decodeUtf8(bench::makeScore(static_cast<std::size_t>(state.range(0))));
    std::ostream silent(nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(MidiCreate().makeTextToMidiBytes(score, silent));
    }
    setCharacters(state);
}

void BM_WriteFile(benchmark::State& state) {
    const std::u16string score = decodeUtf8(bench::makeScore(static_cast<std::size_t>(state.range(0))));
    std::ostream silent(nullptr);
    MidiFile file = MidiCreate().makeTextToMidiFile(score, silent);
    // Converted and encoded beforehand, which leaves only the file replacement in the loop.
    const std::vector<std::uint8_t> bytes = MidiWriter().writeMidiToBuffer(file);
    for (auto _ : state) {
        writeFileAtomically(outputPath(), bytes);
    }
    setCharacters(state);
}

void BM_Whole(benchmark::State& state) {
    const std::string bytes = bench::makeScore(static_cast<std::size_t>(state.range(0)));
    std::ostream silent(nullptr);
    for (auto _ : state) {
        // Decoding sits inside the loop here, unlike in the conversion benchmarks above, so the
        // time runs from UTF-8 bytes to the written file.
        MidiCreate().makeTextToMidi(decodeUtf8(bytes), outputPath(), silent);
    }
    setCharacters(state);
}

void BM_BaselineEncode(benchmark::State& state) {
    const std::string score = bench::makeScore(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A fresh buffer each time, as the baseline program has.
        const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[bench::baselineBound(score.size())]);
        // The allocation is timed along with the encoding. The array is not cleared first, so no
        // time goes into zeroing it.
        benchmark::DoNotOptimize(bench::baselineEncode(score, out.get()));
    }
    setCharacters(state);
}

// Begins with an arrow because it continues the pointer that BENCHMARK yields. Each Arg registers
// a separate run and arrives as state.range(0), the score's size in characters.
#define SONVARO_SIZES ->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ReadUtf8) SONVARO_SIZES;
BENCHMARK(BM_Convert) SONVARO_SIZES;
BENCHMARK(BM_ConvertWithLog) SONVARO_SIZES;
BENCHMARK(BM_Encode) SONVARO_SIZES;
BENCHMARK(BM_ConvertDirect) SONVARO_SIZES;
BENCHMARK(BM_WriteFile) SONVARO_SIZES;
BENCHMARK(BM_Whole) SONVARO_SIZES;
BENCHMARK(BM_BaselineEncode) SONVARO_SIZES;

}  // namespace

BENCHMARK_MAIN();
