// The Linux player's renderer: a file played into a WAV file on a worker thread, as fast as
// FluidSynth renders (LinuxPlayerPlatform::StartRender).
#include <fcntl.h>
#include <fluidsynth.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <optional>
#include <thread>

#include "io/output_file.h"
#include "lyrabox_plugin/linux/linux_engine.h"
#include "lyrabox_plugin/linux/linux_player.h"

namespace sonvaro::lyrabox_plugin {

void LinuxPlayerPlatform::StartRender(const RenderRequest& request, RenderDone done) {
    Stop();  // the renderer and a live driver must never pull the same synthesizer
    if (request.speedPercent) speedPercent_ = *request.speedPercent;
    renderCancel_ = false;
    renderTick_ = 0;
    renderEndTick_ = 0;
    rendering_ = true;
    try {
        renderThread_ = std::thread([this, request, done = std::move(done)] {
            std::optional<PlayerFailure> failure;
            try {
                failure = Render(request);
            } catch (const std::bad_alloc&) {
                failure =
                    PlayerFailure{"playmusic", "out of memory while rendering " + Quoted(request.wavPath)};
            } catch (const std::exception& exception) {
                failure = PlayerFailure{"playmusic", exception.what()};
            }
            rendering_ = false;
            try {
                done(std::move(failure));
            } catch (...) {
                // The reply could not be delivered; nothing on this thread can tell anyone.
            }
        });
    } catch (const std::system_error& exception) {
        rendering_ = false;
        done(PlayerFailure{"playmusic", std::string("no thread to render on: ") + exception.what()});
    }
}

namespace {

// Seconds of music a render plays at the file's own tempo: from `start` to the end of the file or
// of the passage, and then `passes - 1` more times through the passage.
double MusicSeconds(const MidiTiming& timing, std::int64_t start, const RenderRequest& request, int passes) {
    const std::int64_t end = timing.endTick();
    const std::int64_t from = std::min(request.fromTick.value_or(0), end);
    const std::int64_t to = std::min(request.toTick.value_or(end), end);
    const std::int64_t first = start > 0 ? start : from;
    const double once = std::max(0.0, timing.SecondsAt(to) - timing.SecondsAt(first));
    return once + (passes - 1) * std::max(0.0, timing.SecondsAt(to) - timing.SecondsAt(from));
}

// The 44 bytes before the samples of a 16-bit stereo PCM WAV file of `frames` frames.
std::array<std::uint8_t, 44> WavHeader(std::uint32_t rate, std::uint64_t frames) {
    std::array<std::uint8_t, 44> header{};
    std::size_t at = 0;
    const auto text = [&](const char* four) {
        for (int i = 0; i < 4; ++i) header[at++] = static_cast<std::uint8_t>(four[i]);
    };
    const auto little = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) header[at++] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const auto dataBytes = static_cast<std::uint32_t>(frames * 4);
    text("RIFF");
    little(36 + dataBytes, 4);
    text("WAVE");
    text("fmt ");
    little(16, 4);
    little(1, 2);  // PCM
    little(2, 2);  // channels
    little(rate, 4);
    little(rate * 4, 4);  // bytes per second
    little(4, 2);         // bytes per frame
    little(16, 2);        // bits per sample
    text("data");
    little(dataBytes, 4);
    return header;
}

// A FIFO opens for writing only once a reader has it open. The wait happens here, where a stop
// ends it, instead of in the open of OutputFile, which nothing interrupts. Nothing when stopped;
// else the descriptor that found the reader (-1 for anything but a FIFO), which the caller keeps
// open until OutputFile has the FIFO open: closed before, it would leave the FIFO without a
// writer for a moment, the reader would take that for the end of its input and go away, and
// OutputFile's open would then wait for a reader that never comes.
std::optional<int> WaitForAReader(const std::string& path, const std::atomic<bool>& cancel) {
    std::error_code code;
    if (std::filesystem::status(path, code).type() != std::filesystem::file_type::fifo) return -1;
    while (!cancel) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != ENXIO) return -1;  // OutputFile tells what else is wrong
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace

std::optional<PlayerFailure> LinuxPlayerPlatform::Render(const RenderRequest& request) {
    const auto fail = [](std::string message, std::string why = std::string()) {
        return PlayerFailure{"playmusic", std::move(message), std::move(why)};
    };
    const auto cancelled = [] { return PlayerFailure{"cancelled", "the rendering was stopped", ""}; };
    const std::string& wavPath = request.wavPath;
    if (wavPath.empty()) return fail("the WAV file has no name");
    if (HoldsNul(request.midiPath))
        return fail("a path holding a NUL character names no file", reason::kMissingFile);
    if (HoldsNul(wavPath)) return fail("a WAV path holding a NUL character names no file");
    std::string error;
    MidiTiming timing;
    auto midi = ReadMidiFile(request.midiPath, error, &timing);
    if (!midi) return fail(error, ReadFailureReason(request.midiPath));
    const std::int64_t startTick = std::min(request.startTick, timing.endTick());
    renderEndTick_ = timing.endTick();
    renderTick_ = startTick;
    std::string why;
    Engine* engine = EnsureEngine(error, &why);
    if (engine == nullptr) return fail(error, why);
    if (auto refusal = CheckFluidSynthCanPlay(timing, request.midiPath, engine->blockSeconds(),
                                              std::chrono::duration<double>(kReleaseTailLimit).count())) {
        return fail(refusal->message, refusal->reason);
    }
    if (renderCancel_) return cancelled();

    const double sampleRate = engine->sampleRate();
    int period = 64;
    fluid_settings_getint(engine->settings, "audio.period-size", &period);
    period = std::clamp(period, kFluidBlockSamples, 8192);
    const int speed = speedPercent_;
    // Known before a sample is rendered: the music at its speed plus the longest release tail.
    // FluidSynth's player may end a little later than the tempo map says: it takes a tempo change
    // (and a passage's turn) at the block after its tick, and counts time in whole milliseconds.
    const int passes = request.loop ? kRenderedLoopPasses : 1;
    const double tail = std::chrono::duration<double>(kReleaseTailLimit).count();
    const double seconds = MusicSeconds(timing, startTick, request, passes) * 100.0 / speed + tail;
    const double slack =
        static_cast<double>(timing.tempoCount() + passes) * (engine->blockSeconds() + 0.001) * 100.0 / speed;
    const double dataBytes = (seconds + slack) * sampleRate * 4;
    if (dataBytes > static_cast<double>(kMaxWavDataBytes)) {
        return fail("the rendering of " + Quoted(request.midiPath) + " would last " + ClockText(seconds) +
                    " (" + std::to_string(static_cast<unsigned long long>(dataBytes)) +
                    " bytes of audio), more than a WAV file can hold (4 GiB, about " +
                    ClockText(static_cast<double>(kMaxWavDataBytes) / (sampleRate * 4)) + ")");
    }
    const auto plannedFrames = static_cast<std::uint64_t>(std::ceil((seconds + slack) * sampleRate));
    // However FluidSynth behaves, a render ends: one second past the planned length, and within
    // what a WAV file can hold.
    const std::uint64_t frameLimit =
        std::min<std::uint64_t>(plannedFrames + static_cast<std::uint64_t>(sampleRate), kMaxWavDataBytes / 4);

    // Through OutputFile, as every file the program writes: a regular file is rendered beside its
    // final name and renamed into place (a failed or interrupted rendering never leaves a cut-off
    // file under that name; mode kept, links followed), a device, FIFO or pipe is written straight
    // through and never replaced.
    const std::optional<int> readerHold = WaitForAReader(wavPath, renderCancel_);
    if (!readerHold) return cancelled();
    std::optional<sonvaro::OutputFile> output;
    const auto cannotWrite = [&](const std::filesystem::filesystem_error& e) {
        return fail("cannot write " + Quoted(wavPath) + ": " + e.code().message());
    };
    try {
        output.emplace(std::filesystem::path(wavPath));
    } catch (const std::filesystem::filesystem_error& e) {
        if (*readerHold >= 0) ::close(*readerHold);
        return cannotWrite(e);
    }
    if (*readerHold >= 0) ::close(*readerHold);
    // A replaced file gets its header's sizes when the melody has ended (its last notes died
    // away). What is written straight through cannot be gone back over: its header gives the
    // planned length, and exactly that much follows, the melody and then silence.
    const bool straight = !output->replacesTarget();
    const auto rate = static_cast<std::uint32_t>(std::lround(sampleRate));
    std::vector<std::uint8_t> pending;
    pending.reserve(1 << 16);
    const auto flush = [&] {
        output->write(pending);
        pending.clear();
    };
    std::optional<PlayerFailure> failure;
    std::uint64_t frames = 0;
    try {
        const auto header = WavHeader(rate, straight ? plannedFrames : 0);
        pending.insert(pending.end(), header.begin(), header.end());

        // A looped render plays its loop a fixed number of times: it must end.
        const Span span{startTick, request.fromTick, request.toTick, request.loop,
                        request.loop ? kRenderedLoopPasses : -1};
        auto playback = StartPlayback(*engine, *midi, timing, request.midiPath, span, speed, error);
        if (!playback) return fail(error, reason::kNotMidi);
        midi.reset();

        const auto tailLimit = static_cast<std::uint64_t>(sampleRate * tail);
        std::uint64_t tailFrames = 0;
        fluid_player_t* player = playback->player;
        std::vector<std::int16_t> block(static_cast<std::size_t>(period) * 2);
        const auto musicOver = [&] {
            return fluid_player_get_status(player) != FLUID_PLAYER_PLAYING ||
                   fluid_player_get_current_tick(player) >= fluid_player_get_total_ticks(player);
        };
        while (true) {
            if (renderCancel_) {
                failure = cancelled();
                break;
            }
            const std::uint64_t limit = straight ? plannedFrames : frameLimit;
            if (frames >= limit) {
                if (!musicOver()) {
                    failure =
                        fail("the rendering of " + Quoted(request.midiPath) + " stopped " +
                             PlayerTickText(fluid_player_get_current_tick(player)) + " of " +
                             std::to_string(timing.endTick()) + ": FluidSynth's player had not ended after " +
                             ClockText(static_cast<double>(frames) / sampleRate) +
                             ", longer than the music lasts");
                }
                break;
            }
            const int count = static_cast<int>(std::min<std::uint64_t>(period, limit - frames));
            if (fluid_synth_write_s16(engine->synth, count, block.data(), 0, 2, block.data(), 1, 2) !=
                FLUID_OK) {
                failure = fail("FluidSynth cannot render " + Quoted(request.midiPath));
                break;
            }
            for (int i = 0; i < count * 2; ++i) {
                const auto sample = static_cast<std::uint16_t>(block[static_cast<std::size_t>(i)]);
                pending.push_back(static_cast<std::uint8_t>(sample & 0xFF));
                pending.push_back(static_cast<std::uint8_t>(sample >> 8));
            }
            if (pending.size() >= (1 << 16)) flush();
            frames += static_cast<std::uint64_t>(count);
            renderTick_ = fluid_player_get_current_tick(player);
            if (fluid_player_get_status(player) != FLUID_PLAYER_PLAYING) break;
            // FluidSynth's player lingers for a grace time after the last event; the melody ends
            // once its last notes have died away.
            if (musicOver()) {
                if (fluid_synth_get_active_voice_count(engine->synth) == 0 || tailFrames >= tailLimit) break;
                tailFrames += static_cast<std::uint64_t>(count);
            }
        }
        // A player that ended before the file's last sound (one that lost count of its ticks,
        // say) would leave a short file that looks complete.
        if (!failure && !playback->ranged && fluid_player_get_current_tick(player) < timing.lastSoundTick()) {
            failure = fail("the rendering of " + Quoted(request.midiPath) + " ended " +
                           PlayerTickText(fluid_player_get_current_tick(player)) +
                           ", before the file's last sound at tick " +
                           std::to_string(timing.lastSoundTick()) + ": FluidSynth's player stopped early");
        }
        playback.reset();
        if (!failure) {
            if (straight) {
                while (frames < plannedFrames) {
                    const auto count =
                        std::min<std::uint64_t>(static_cast<std::uint64_t>(period), plannedFrames - frames);
                    pending.insert(pending.end(), count * 4, 0);
                    if (pending.size() >= (1 << 16)) flush();
                    frames += count;
                }
            }
            flush();
            if (!straight) {
                const auto header = WavHeader(rate, frames);
                output->overwrite(0, header);
            }
            output->commit();
        }
    } catch (const std::filesystem::filesystem_error& e) {
        failure = cannotWrite(e);
    }
    return failure;
}

void LinuxPlayerPlatform::EndRender() {
    if (!renderThread_.joinable()) return;
    renderCancel_ = true;
    renderThread_.join();
    renderCancel_ = false;
}

void LinuxPlayerPlatform::WaitForRender() {
    if (renderThread_.joinable()) renderThread_.join();
}

}  // namespace sonvaro::lyrabox_plugin
