// Figures of the Linux player, for the README (not a test: nothing here is asserted).
//
//   linux_player_figures [RUNS]
//
// 1. SoundFont load time (the synthesizer made and the SoundFont loaded, cold).
// 2. With the synthesizer warm: time from a play request to the first non-silent sample of the
//    editor's default score. Played live into FluidSynth's "file" audio driver, which advances in
//    real time like a sound card, so: (time until Play returned) + (offset of the first non-silent
//    sample in what the driver wrote). A real sound card adds its own buffer latency on top.
// 3. The same melody rendered to WAV (faster than real time): wall time and first-sound offset,
//    next to FluidSynth's own command line (fluidsynth -ni -F out.wav SF2 MIDI), whose wall time
//    includes its SoundFont load, and next to `sonvaro-cli play --wav` run cold in the same way.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "linux_test_support.h"
#include "lyrabox_plugin/linux/linux_player.h"

namespace {

// Renders and waits for the outcome, as the protocol's reply would tell it.
inline std::optional<std::string> RenderNow(sonvaro::lyrabox_plugin::LinuxPlayerPlatform& player,
                                            const std::string& midi, const std::string& wav,
                                            int speedPercent = 100, std::int64_t startTick = 0) {
    std::optional<sonvaro::lyrabox_plugin::PlayerFailure> outcome;
    player.StartRender({midi, wav, startTick, speedPercent},
                       [&outcome](std::optional<sonvaro::lyrabox_plugin::PlayerFailure> failure) {
                           outcome = std::move(failure);
                       });
    player.WaitForRender();
    if (outcome) return outcome->message;
    return std::nullopt;
}

using sonvaro::lyrabox_plugin::LinuxPlayerPlatform;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double FirstSoundMs(const std::filesystem::path& wav) {
    const auto frame = sonvaro::lyrabox_plugin::testing::FirstSoundFrame(wav);
    return frame ? 1000.0 * frame->first / frame->second : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    sonvaro::lyrabox_plugin::testing::TempDir dir;
    const auto midi = sonvaro::lyrabox_plugin::testing::MakeMelody(
        dir, "default.mid", sonvaro::lyrabox_plugin::testing::kDefaultScore);

    LinuxPlayerPlatform::Options options;
    options.settings = {{"audio.driver", "file"}, {"audio.file.name", (dir / "live.wav").string()}};
    LinuxPlayerPlatform player(options);

    // Cold: the first play loads the synthesizer and the SoundFont.
    auto start = Clock::now();
    if (auto failure = RenderNow(player, midi.string(), (dir / "first.wav").string())) {
        std::cerr << *failure << '\n';
        return 1;
    }
    const double firstRenderMs = Ms(Clock::now() - start);
    std::printf("SoundFont %s loaded in %.0f ms (first render in all: %.0f ms)\n",
                player.SoundFontPath()->c_str(), *player.SoundFontLoadSeconds() * 1000, firstRenderMs);

    std::vector<double> callMs, liveFirstMs, renderMs, renderFirstMs;
    for (int i = 0; i < runs; ++i) {
        start = Clock::now();
        if (auto failure = player.Play(midi.string(), {})) {
            std::cerr << failure->message << '\n';
            return 1;
        }
        callMs.push_back(Ms(Clock::now() - start));
        // 300 ms into the first note, so the driver's file holds its onset.
        if (!sonvaro::lyrabox_plugin::testing::WaitUntilPlayedTo(player, 246)) {
            std::cerr << "the live playback did not reach its first note\n";
            return 1;
        }
        player.Stop();  // closes the driver's file
        liveFirstMs.push_back(callMs.back() + FirstSoundMs(dir / "live.wav"));

        start = Clock::now();
        RenderNow(player, midi.string(), (dir / "warm.wav").string());
        renderMs.push_back(Ms(Clock::now() - start));
        renderFirstMs.push_back(FirstSoundMs(dir / "warm.wav"));
    }
    std::printf(
        "warm live play: call returns in %.2f ms, first non-silent sample at %.2f ms (median of %d)\n",
        Median(callMs), Median(liveFirstMs), runs);
    std::printf("warm render of the default score to WAV: %.0f ms wall, first non-silent sample at %.2f ms "
                "of audio\n",
                Median(renderMs), Median(renderFirstMs));

    const std::string soundFont = player.SoundFontPath()->string();
    std::vector<double> fluidMs, cliMs;
    double fluidFirst = -1;
    const std::string cli = (std::filesystem::path(SONVARO_BIN) / "sonvaro-cli").string();
    for (int i = 0; i < runs; ++i) {
        const auto out = dir / "fluidsynth.wav";
        start = Clock::now();
        const auto fluid = sonvaro::lyrabox_plugin::testing::RunCommand(
            "fluidsynth -ni -F " + sonvaro::lyrabox_plugin::testing::ShellQuote(out.string()) + " " +
            sonvaro::lyrabox_plugin::testing::ShellQuote(soundFont) + " " +
            sonvaro::lyrabox_plugin::testing::ShellQuote(midi.string()));
        if (fluid.status != 0) {
            std::printf("fluidsynth command line not available (Debian package fluidsynth): %s\n",
                        fluid.output.c_str());
            break;
        }
        fluidMs.push_back(Ms(Clock::now() - start));
        fluidFirst = FirstSoundMs(out);

        start = Clock::now();
        const auto ours = sonvaro::lyrabox_plugin::testing::RunCommand(
            sonvaro::lyrabox_plugin::testing::ShellQuote(cli) + " play " +
            sonvaro::lyrabox_plugin::testing::ShellQuote(midi.string()) + " --wav " +
            sonvaro::lyrabox_plugin::testing::ShellQuote((dir / "cli.wav").string()));
        if (ours.status == 0) cliMs.push_back(Ms(Clock::now() - start));
    }
    if (!fluidMs.empty()) {
        std::printf("fluidsynth -ni -F (cold, SoundFont load included): %.0f ms wall, first non-silent "
                    "sample at %.2f ms of audio\n",
                    Median(fluidMs), fluidFirst);
    }
    if (!cliMs.empty()) {
        std::printf("sonvaro-cli play --wav (cold, plug-in and SoundFont load included): %.0f ms wall\n",
                    Median(cliMs));
    }
    return 0;
}
