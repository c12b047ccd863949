// Figures of the Windows player under Wine, for bench/RESULTS.md (not a test: nothing is asserted).
//
//   lyrabox_plugin_window_figures [MiB ...]      (default: 0 1 10 50 200; 0: nothing played, the
//                                                 window's answers for 3 s on a machine as loaded)
//
// The real DLL in a host with a real window. For each size a MIDI file of about that many MiB is
// played (note events one tick apart) while a prober thread sends the host window a message every
// 5 ms (SendMessageTimeout, 10 s) and times each answer; printed: the time until the play request
// was answered (the player's thread reading, checking, copying and opening the file) and the
// window's worst and median answer time from the request until one second after the answer.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"

using namespace host_test;
using sonvaro::channel::Messenger;
using sonvaro::channel::MethodChannel;
using sonvaro::channel::PluginLoader;
using sonvaro::channel::PluginRegistrar;
using sonvaro::channel::StandardMethodCodec;
using sonvaro::channel::Value;
using sonvaro::channel::ValueMap;
using sonvaro::channel::testing::RecordInto;
using sonvaro::channel::testing::Reply;
using Clock = std::chrono::steady_clock;

namespace {

// A Standard MIDI File of about `mib` MiB: one track of notes one tick apart.
void WriteBigMidi(const std::filesystem::path& path, std::uint64_t mib) {
    const std::uint64_t events = mib * 1024 * 1024 / 8;
    const std::uint64_t trackBytes = 7 + events * 8 + 4;
    std::ofstream out(path, std::ios::binary);
    const unsigned char header[] = {'M', 'T', 'h', 'd',  0,    0,   0,   6,   0,
                                    0,   0,   1,   0x01, 0x90, 'M', 'T', 'r', 'k'};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    for (int shift = 24; shift >= 0; shift -= 8) out.put(static_cast<char>((trackBytes >> shift) & 0xFF));
    const unsigned char tempo[] = {0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20};
    out.write(reinterpret_cast<const char*>(tempo), sizeof tempo);
    std::string chunk;
    for (int i = 0; i < 65536; ++i) chunk += std::string("\x01\x90\x3c\x40\x01\x80\x3c\x40", 8);
    for (std::uint64_t done = 0; done < events; done += 65536) {
        out.write(chunk.data(),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(65536, events - done) * 8));
    }
    const unsigned char end[] = {0x00, 0xff, 0x2f, 0x00};
    out.write(reinterpret_cast<const char*>(end), sizeof end);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::uint64_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::wcstoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {0, 1, 10, 50, 200};

    HWND window = CreateHostWindow(L"Figures host");
    HostLoop loop;
    Messenger messenger(loop.runner());
    PluginRegistrar registrar(&messenger);
    PluginLoader::Load(PluginPath(), "LyraboxPluginRegisterWithRegistrar", registrar);
    MethodChannel channel(&messenger, "lyrabox_plugin", &StandardMethodCodec::GetInstance());

    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, double>> answers;  // when sent, ms to the answer
    std::atomic<bool> done{false};
    std::thread prober([&] {
        while (!done) {
            const auto sent = Clock::now();
            DWORD_PTR result = 0;
            SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
            {
                std::lock_guard<std::mutex> lock(mutex);
                answers.emplace_back(sent, ms);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::printf("| file | play answered after | window's worst answer (sent at) | median | messages |\n");
    std::printf("|---:|---:|---:|---:|---:|\n");
    for (const std::uint64_t mib : sizes) {
        const auto file =
            std::filesystem::temp_directory_path() / ("sonvaro figures " + std::to_string(mib) + ".mid");
        if (mib > 0) WriteBigMidi(file, mib);
        loop.PumpUntil([] { return false; }, 500);  // settle
        {
            std::lock_guard<std::mutex> lock(mutex);
            answers.clear();
        }
        const auto asked = Clock::now();
        auto reply = std::make_shared<Reply>();
        if (mib > 0) {
            channel.InvokeMethod("playmusic", Value(ValueMap{{Value("path"), Value(Utf8(file))}}),
                                 RecordInto(reply));
            loop.PumpUntil([&reply] { return reply->count > 0; }, 600000);
        } else {
            loop.PumpUntil([] { return false; }, 2000);
            reply->kind = Reply::Kind::Success;
        }
        const double answered = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        loop.PumpUntil([] { return false; }, 1000);
        std::vector<double> during;
        double worstAt = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            double worstSoFar = -1;
            for (const auto& [sent, ms] : answers) {
                if (sent < asked) continue;
                during.push_back(ms);
                if (ms > worstSoFar) {
                    worstSoFar = ms;
                    worstAt = std::chrono::duration<double, std::milli>(sent - asked).count();
                }
            }
        }
        std::sort(during.begin(), during.end());
        const double worst = during.empty() ? 0 : during.back();
        const double median = during.empty() ? 0 : during[during.size() / 2];
        std::printf("| %llu MiB | %.0f ms (%s) | %.1f ms (%.0f ms) | %.2f ms | %zu |\n",
                    static_cast<unsigned long long>(mib), answered,
                    reply->kind == Reply::Kind::Success ? "success" : reply->message.c_str(), worst, worstAt,
                    median, during.size());
        std::fflush(stdout);
        auto stop = std::make_shared<Reply>();
        channel.InvokeMethod("stop", Value(), RecordInto(stop));
        loop.PumpUntil([&stop] { return stop->count > 0; }, 600000);
        std::filesystem::remove(file);
    }
    done = true;
    loop.PumpUntil([] { return false; }, 100);
    prober.join();
    return 0;
}
