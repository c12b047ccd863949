// The real DLL called from threads other than its host's UI thread, as a host that delivers calls
// where they are made would do (a messenger without a task runner runs the handler on the calling
// thread). The player belongs to the thread that registered it: every other thread's call is
// refused with an error that names the rule, nothing of it is done, and nothing is left behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <mmsystem.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "host_fixture.h"

namespace host_test {
namespace {

using sonvaro::channel::Messenger;
using sonvaro::channel::MethodChannel;
using sonvaro::channel::PluginLoader;
using sonvaro::channel::PluginRegistrar;
using sonvaro::channel::StandardMethodCodec;
using sonvaro::channel::Value;
using sonvaro::channel::ValueMap;
using sonvaro::channel::testing::RecordInto;
using sonvaro::channel::testing::Reply;

struct Host {
    Messenger messenger;  // no task runner: a call runs on the thread that makes it
    PluginRegistrar registrar{&messenger};
    HWND window = nullptr;
};

Host* host = nullptr;

class PluginThreadsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (host != nullptr) return;
        host = new Host();  // lives for the process, as the DLL's handler does
        host->window = CreateHostWindow(L"Sonvaro threads host");
        ASSERT_NE(host->window, nullptr);
        PluginLoader::Load(PluginPath(), "LyraboxPluginRegisterWithRegistrar", host->registrar);
    }

public:
    // Makes the call on the calling thread and returns its reply, answered by then: a refusal
    // at once, a player call once the player's thread has answered through the window thread's
    // messages (pumped here when the caller is that thread).
    static std::shared_ptr<Reply> Invoke(const std::string& method, Value arguments = Value()) {
        auto reply = std::make_shared<Reply>();
        MethodChannel(&host->messenger, "lyrabox_plugin", &StandardMethodCodec::GetInstance())
            .InvokeMethod(method, std::move(arguments), RecordInto(reply));
        if (reply->count == 0 && GetWindowThreadProcessId(host->window, nullptr) == GetCurrentThreadId()) {
            EXPECT_TRUE(PumpMessagesUntil([&reply] { return reply->count > 0; })) << method << " unanswered";
        }
        return reply;
    }

protected:
    // The same call on a fresh thread that ends before this returns.
    static std::shared_ptr<Reply> InvokeOnWorker(const std::string& method, Value arguments = Value()) {
        std::shared_ptr<Reply> reply;
        std::thread([&] { reply = Invoke(method, std::move(arguments)); }).join();
        return reply;
    }

    static Value PlayArguments(const std::filesystem::path& file) {
        return Value(ValueMap{{Value("path"), Value(Utf8(file))}, {Value("loop"), Value(true)}});
    }
};

std::filesystem::path Melody(const wchar_t* name) {
    // One note of 1936 ticks at 400 per quarter.
    const unsigned char bytes[] = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,
                                   0x01, 0x90, 'M',  'T',  'r',  'k',  0,    0,    0,    13,   0x00, 0x90,
                                   0x3c, 0x40, 0x8f, 0x10, 0x80, 0x3c, 0x40, 0x00, 0xff, 0x2f, 0x00};
    const auto folder = std::filesystem::temp_directory_path() / L"sonvaro threads";
    std::filesystem::create_directories(folder);
    const auto path = folder / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return path;
}

// Whether the player holds a file open (its length is known), as the window thread asks it: MCI
// tells of a device only the thread that opened it, the player's own.
bool AliasIsOpen() {
    const auto reply = PluginThreadsTest::Invoke("position");
    const ValueMap* map = reply->value.GetIfMap();
    if (map == nullptr || map->count(Value("endTick")) == 0) return false;
    const auto* end = map->at(Value("endTick")).GetIfInt64();
    return end != nullptr && *end > 0;
}

int OwnPrivateCopies() {
    int count = 0;
    const std::wstring prefix = L"lyrabox_plugin_" + std::to_wstring(GetCurrentProcessId()) + L"_";
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        if (entry.path().filename().wstring().rfind(prefix, 0) == 0) ++count;
    }
    return count;
}

bool RefusedForTheThread(const Reply& reply) {
    const ValueMap* details = reply.value.GetIfMap();
    return reply.count == 1 && reply.kind == Reply::Kind::Error && details != nullptr &&
           details->count(Value("reason")) == 1 && details->at(Value("reason")) == Value("wrong-thread");
}

void ExpectRefusedForTheThread(const Reply& reply, const std::string& method) {
    EXPECT_EQ(reply.count, 1) << method;
    EXPECT_EQ(reply.kind, Reply::Kind::Error) << method << ": " << reply;
    EXPECT_EQ(reply.code, method);
    EXPECT_NE(reply.message.find("UI thread only"), std::string::npos) << reply.message;
    EXPECT_EQ(reply.value, Value(ValueMap{{Value("reason"), Value("wrong-thread")}})) << reply;
}

TEST_F(PluginThreadsTest, AStopFromAWorkerIsRefusedAndThePlaybackGoesOn) {
    ASSERT_EQ(Invoke("playmusic", PlayArguments(Melody(L"stop.mid")))->kind, Reply::Kind::Success);
    ASSERT_TRUE(AliasIsOpen());
    ExpectRefusedForTheThread(*InvokeOnWorker("stop"), "stop");
    EXPECT_TRUE(AliasIsOpen()) << "a refused stop must not stop anything";
    EXPECT_EQ(Invoke("stop")->value, Value("success"));
    EXPECT_FALSE(AliasIsOpen());
}

TEST_F(PluginThreadsTest, APlayFromAWorkerThatThenEndsOpensNothing) {
    Invoke("stop");
    const int copies = OwnPrivateCopies();
    ExpectRefusedForTheThread(*InvokeOnWorker("playmusic", PlayArguments(Melody(L"worker.mid"))),
                              "playmusic");
    EXPECT_FALSE(AliasIsOpen());
    EXPECT_EQ(OwnPrivateCopies(), copies);
    // The window thread plays on as if nothing had happened.
    auto played = Invoke("playmusic", PlayArguments(Melody(L"worker.mid")));
    EXPECT_EQ(played->kind, Reply::Kind::Success) << *played;
    EXPECT_EQ(Invoke("stop")->value, Value("success"));
}

TEST_F(PluginThreadsTest, EveryMethodIsRefusedOffTheUiThread) {
    for (const char* method :
         {"getPlatformVersion", "playmusic", "stop", "position", "setspeed", "setloop", "pause", "resume",
          "seek", "playstate", "curpath", "main_args", "guid", "print", "rewind"}) {
        ExpectRefusedForTheThread(*InvokeOnWorker(method, Value(ValueMap{})), method);
    }
}

// Two workers call without pause while the window thread plays, polls and stops: each worker call
// is refused, each window-thread call answered as usual, and nothing hangs or stays open.
TEST_F(PluginThreadsTest, TwoWorkersAndTheWindowThreadCallingAtOnce) {
    const auto file = Melody(L"busy.mid");
    const std::pair<std::string, Value> calls[] = {
        {"playmusic", PlayArguments(file)},
        {"position", Value()},
        {"setspeed", Value(ValueMap{{Value("speed"), Value(std::int32_t{150})}})},
        {"playstate", Value()},
        {"setloop", Value(ValueMap{{Value("loop"), Value(false)}})},
        {"stop", Value()},
    };
    constexpr int kRounds = 350;  // 2,100 calls on each thread
    std::atomic<int> wrongAnswers{0};
    std::atomic<int> refused{0};
    const auto worker = [&] {
        for (int round = 0; round < kRounds; ++round) {
            for (const auto& [method, arguments] : calls) {
                if (RefusedForTheThread(*Invoke(method, arguments))) {
                    ++refused;
                } else {
                    ++wrongAnswers;
                }
            }
        }
    };
    std::thread first(worker);
    std::thread second(worker);
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& [method, arguments] : calls) {
            auto reply = Invoke(method, arguments);
            if (reply->count != 1 || reply->kind != Reply::Kind::Success) {
                ++failed;
                ADD_FAILURE() << method << ": " << *reply;
            }
        }
    }
    first.join();
    second.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrongAnswers, 0);
    EXPECT_EQ(refused, 2 * kRounds * static_cast<int>(std::size(calls)));
    EXPECT_FALSE(AliasIsOpen());
    EXPECT_EQ(OwnPrivateCopies(), 0);
}

}  // namespace
}  // namespace host_test
