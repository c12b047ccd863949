// The typeset view's cost: laying out a converted score (what every keystroke pays once the
// converter has run), the conversion and layout together, and writing the SVG.
#include <benchmark/benchmark.h>

#include <ostream>

#include "score_text.h"
#include "tool/MidiCreate.h"
#include "tool/utf8.h"
#include "typeset/layout.h"
#include "typeset/svg.h"

namespace {

using namespace sonvaro;

const std::u16string kDefaultScore = u"[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n";

std::u16string scoreOf(benchmark::State& state) {
    return state.range(0) == 0 ? kDefaultScore
                               : decodeUtf8(bench::makeScore(static_cast<std::size_t>(state.range(0))));
}

ScoreTimeline timelineOf(const std::u16string& score) {
    std::ostream silent(nullptr);
    ScoreTimeline timeline;
    MidiCreate().makeTextToMidiFile(score, silent, &timeline);
    return timeline;
}

// Rows of 800 points, the rest as the view has it.
typeset::Options rowsOf800() {
    typeset::Options options;
    options.maxWidth = 800;
    options.margin = 16;
    return options;
}

void label(benchmark::State& state, const std::u16string& score) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(score.size()));
    state.SetLabel(state.range(0) == 0 ? "default score; items = characters" : "items = characters");
}

// Range 0 is the default score; others are generated scores of that many characters.
void BM_Layout(benchmark::State& state) {
    const std::u16string score = scoreOf(state);
    const ScoreTimeline timeline = timelineOf(score);
    for (auto _ : state) {
        benchmark::DoNotOptimize(typeset::layoutScore(score, timeline, nullptr, rowsOf800()));
    }
    label(state, score);
}

void BM_ConvertAndLayout(benchmark::State& state) {
    const std::u16string score = scoreOf(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(typeset::typesetScore(score, rowsOf800()));
    }
    label(state, score);
}

void BM_Svg(benchmark::State& state) {
    const std::u16string score = scoreOf(state);
    const typeset::ScoreLayout layout = typeset::typesetScore(score, rowsOf800());
    for (auto _ : state) {
        benchmark::DoNotOptimize(typeset::toSvg(layout));
    }
    label(state, score);
}

}  // namespace

BENCHMARK(BM_Layout)->Arg(0)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertAndLayout)->Arg(0)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Svg)->Arg(0)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
