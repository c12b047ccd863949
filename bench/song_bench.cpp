// What song fields cost: a score converted as always (MidiCreate's one pass) next to the same
// text read as a .sonvaro file without a block (only the first line is looked at), with an
// unclosed "---" first line (the whole text is scanned for a closing line), and with a block
// that sets every field the MIDI file carries (converted through the timeline, then the
// fields laid on). Then the MusicXML export of the fielded score.
#include <benchmark/benchmark.h>

#include "musicxml/musicxml_writer.h"
#include "score_text.h"
#include "song/song_midi.h"
#include "tool/utf8.h"

namespace {

using namespace sonvaro;

const std::u16string kFields =
    u"---\ntitle: Bench\nkey: 1=F\nmeter: 3/4\ntempo: 90\nlyrics:\n  一闪一闪亮晶晶 "
    u"twin-kle twin-kle _ lit-tle star *\n---\n";

std::u16string score(const benchmark::State& state) {
    return decodeUtf8(bench::makeScore(static_cast<std::size_t>(state.range(0))));
}

void setCharacters(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetLabel("items = score characters");
}

void BM_ScoreAlone(benchmark::State& state) {
    const std::u16string text = score(state);
    std::ostream silent(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(MidiCreate().makeTextToMidiBytes(text, silent));
    setCharacters(state);
}

void BM_SongFileWithoutBlock(benchmark::State& state) {
    const std::u16string text = score(state);
    std::ostream silent(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(song::convertSongText(text, true, silent));
    setCharacters(state);
}

void BM_SongFileUnclosedDashes(benchmark::State& state) {
    // A score whose first line is "---": looked through for a closing line, then all score.
    std::u16string text = u"---\n" + score(state);
    text.resize(static_cast<std::size_t>(state.range(0)));
    std::ostream silent(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(song::convertSongText(text, true, silent));
    setCharacters(state);
}

void BM_SongFileWithFields(benchmark::State& state) {
    const std::u16string text = kFields + score(state);
    std::ostream silent(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(song::convertSongText(text, true, silent));
    setCharacters(state);
}

void BM_MusicXmlExport(benchmark::State& state) {
    const std::u16string text = kFields + score(state);
    for (auto _ : state) benchmark::DoNotOptimize(musicxml::exportSongText(text, true));
    setCharacters(state);
}

#define SONVARO_SIZES ->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ScoreAlone) SONVARO_SIZES;
BENCHMARK(BM_SongFileWithoutBlock) SONVARO_SIZES;
BENCHMARK(BM_SongFileUnclosedDashes) SONVARO_SIZES;
BENCHMARK(BM_SongFileWithFields) SONVARO_SIZES;
BENCHMARK(BM_MusicXmlExport) SONVARO_SIZES;

}  // namespace

BENCHMARK_MAIN();
