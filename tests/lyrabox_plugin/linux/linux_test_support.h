// Helpers shared by the Linux player tests: a private temporary folder, melodies made by the real
// converter, and sox as the independent judge of rendered WAV files.
#pragma once

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "player_machine.h"
#include "test_support.h"
#include "tool/MidiCreate.h"

namespace sonvaro::lyrabox_plugin::testing {

// The editor's default score: 50 notes and rests of one quarter (400 ticks) each.
inline constexpr const char16_t* kDefaultScore =
    u"[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n";
inline constexpr double kQuarterSeconds = 0.487804;  // the template's tempo, 487,804 µs per quarter

// Each test's private temporary folder, removed with everything in it.
using TempDir = sonvaro::test::TempDir;

// Whether FluidSynth's default audio driver opens here; a machine without a sound card says no.
inline bool MachineHasAudioOutput() { return player_machine::hasAudioOutput(); }

inline std::filesystem::path MakeMelody(const TempDir& dir, const std::string& name,
                                        std::u16string_view score) {
    std::ostream silent(nullptr);
    const auto path = dir / name;
    sonvaro::MidiCreate().makeTextToMidi(score, path, silent);
    return path;
}

// While a live playback lasts, FluidSynth's file driver writes beside `target` (".name.*.tmp"),
// renamed over `target` when it ends; the file being written now, if there is one.
inline std::optional<std::filesystem::path> FileBeingPlayedInto(const std::filesystem::path& target) {
    const std::string prefix = "." + target.filename().string() + ".";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() + 4 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0) {
            return entry.path();
        }
    }
    return std::nullopt;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

struct CommandResult {
    int status = -1;     // exit status, or -1 when the command did not exit normally
    std::string output;  // standard output and standard error, interleaved
};

inline CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> chunk{};
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), n);
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

struct WavFigures {
    double seconds = 0;
    double rms = 0;
    int rate = 0;
    int channels = 0;
};

// Length, rate and channels from the file's header, RMS over all samples: sox reads them.
inline std::optional<WavFigures> MeasureWav(const std::filesystem::path& wav) {
    const std::string quoted = ShellQuote(wav.string());
    WavFigures figures;
    const auto length = RunCommand("sox --i -D " + quoted);
    const auto rate = RunCommand("sox --i -r " + quoted);
    const auto channels = RunCommand("sox --i -c " + quoted);
    const auto stat = RunCommand("sox " + quoted + " -n stat");
    if (length.status != 0 || rate.status != 0 || channels.status != 0 || stat.status != 0)
        return std::nullopt;
    figures.seconds = std::stod(length.output);
    figures.rate = std::stoi(rate.output);
    figures.channels = std::stoi(channels.output);
    const auto at = stat.output.find("RMS     amplitude:");
    if (at == std::string::npos) return std::nullopt;
    figures.rms = std::stod(stat.output.substr(at + std::string("RMS     amplitude:").size()));
    return figures;
}

// One step of 16-bit audio: the dither floor that silence may show.
inline constexpr double kSixteenBitStep = 1.0 / 32768.0;

// The 16-bit samples of a PCM WAV file, channels interleaved, and its rate and channel count;
// std::nullopt for any other kind of file.
struct Pcm16 {
    std::vector<std::int16_t> samples;
    unsigned rate = 0;
    unsigned channels = 0;
};

inline std::optional<Pcm16> ReadPcm16(const std::filesystem::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto u16 = [&](std::size_t at) { return unsigned(b[at]) | (unsigned(b[at + 1]) << 8); };
    const auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF") return std::nullopt;
    Pcm16 pcm;
    unsigned bits = 0;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string tag(b.begin() + at, b.begin() + at + 4);
        const std::size_t size = u32(at + 4);
        if (tag == "fmt " && at + 24 <= b.size()) {
            pcm.channels = u16(at + 10);
            pcm.rate = u32(at + 12);
            bits = u16(at + 22);
        } else if (tag == "data") {
            if (pcm.rate == 0 || pcm.channels == 0 || bits != 16) return std::nullopt;
            const std::size_t end = std::min(b.size(), at + 8 + size);
            for (std::size_t i = at + 8; i + 1 < end; i += 2)
                pcm.samples.push_back(static_cast<std::int16_t>(u16(i)));
            return pcm;
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// The loudest sample, in 16-bit steps, of the first `frames` frames.
inline int PeakOfFirstFrames(const Pcm16& pcm, std::size_t frames) {
    int peak = 0;
    for (std::size_t i = 0; i < std::min(pcm.samples.size(), frames * pcm.channels); ++i) {
        peak = std::max(peak, std::abs(int{pcm.samples[i]}));
    }
    return peak;
}

// The first frame of a 16-bit PCM WAV file with a sample at -60 dBFS or louder (33 steps), and the
// file's sample rate; std::nullopt when every frame is quieter or the file is no such WAV. Quieter
// than that are dither and FluidSynth's faint effects residue after a stopped melody (-70 dBFS).
inline std::optional<std::pair<std::size_t, unsigned>> FirstSoundFrame(const std::filesystem::path& wav) {
    const auto pcm = ReadPcm16(wav);
    if (!pcm) return std::nullopt;
    for (std::size_t i = 0; i < pcm->samples.size(); ++i) {
        if (std::abs(int{pcm->samples[i]}) >= 33) return std::make_pair(i / pcm->channels, pcm->rate);
    }
    return std::nullopt;
}

// The frames at which a note starts after at least `gapFrames` without one (and the very first).
// A note's attack moves the wave by large steps from one sample to the next, its ringing end by
// small ones. The step that counts is 80 at FluidSynth's own gain (0.2); the player's gain is 20
// times that (4.0), and so is the step.
inline constexpr int kPlayerGainFactor = 20;
inline constexpr int kOnsetStep = 80 * kPlayerGainFactor;
inline std::vector<std::size_t> Onsets(const Pcm16& pcm, std::size_t gapFrames) {
    std::vector<std::size_t> onsets;
    std::size_t quiet = gapFrames;
    for (std::size_t frame = 1; frame < pcm.samples.size() / pcm.channels; ++frame) {
        bool loud = false;
        for (unsigned c = 0; c < pcm.channels; ++c) {
            const int step =
                pcm.samples[frame * pcm.channels + c] - pcm.samples[(frame - 1) * pcm.channels + c];
            loud |= std::abs(step) >= kOnsetStep;
        }
        if (loud && quiet >= gapFrames) onsets.push_back(frame);
        quiet = loud ? 0 : quiet + 1;
    }
    return onsets;
}

// Seconds of `ticks` of a converted file at `speedPercent`.
inline double TickSeconds(std::int64_t ticks, int speedPercent = 100) {
    return static_cast<double>(ticks) / 400.0 * kQuarterSeconds * 100.0 / speedPercent;
}

// Waits until a live playback of `player` has reached `tick` of its file: false when it stopped
// before or the deadline passed. The deadline is generous, for a loaded machine slows the audio
// thread: a wait by the clock would then find less played than it assumes.
template <typename Player>
bool WaitUntilPlayedTo(Player& player, std::int64_t tick,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto at = player.Position();
        if (at.tick >= tick) return true;
        if (at.state != decltype(at.state)::Playing) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Crafted Standard MIDI Files for the cases the converter never writes: chunks of any kind, a
// header with any fields, and events as a delta time followed by the event's bytes.
inline std::string BigEndian(std::uint32_t value, int bytes) {
    std::string text;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        text += static_cast<char>((value >> shift) & 0xFF);
    return text;
}
inline std::string Chunk(std::string_view id, const std::string& body) {
    return std::string(id) + BigEndian(static_cast<std::uint32_t>(body.size()), 4) + body;
}
inline std::string SmfHeader(int format, int tracks, int division) {
    return Chunk("MThd", BigEndian(format, 2) + BigEndian(tracks, 2) + BigEndian(division, 2));
}
inline std::string Event(std::uint32_t delta, std::string_view bytes) {
    std::string time(1, static_cast<char>(delta & 0x7F));
    while ((delta >>= 7) != 0) time.insert(time.begin(), static_cast<char>(0x80 | (delta & 0x7F)));
    return time + std::string(bytes);
}
// A track chunk of `events`, closed by the end-of-track event.
inline std::string TrackChunk(const std::string& events) {
    return Chunk("MTrk", events + Event(0, std::string_view("\xff\x2f\0", 3)));
}

// The host's event loop in small: the messenger posts deliveries and replies here (from any
// thread, as the player's render thread does), and the test thread runs them.
class TaskQueue {
public:
    void Post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }
    // Runs posted tasks until `done` holds (checked after each) or `limit` has passed; whether it holds.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mutex_);
        while (!done()) {
            if (tasks_.empty() && !ready_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) {
                return done();
            }
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace sonvaro::lyrabox_plugin::testing
