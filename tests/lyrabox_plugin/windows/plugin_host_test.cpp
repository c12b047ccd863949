// The real lyrabox_plugin_plugin.dll in a real host: a top-level window is active when the loader
// calls the DLL's export, and every row of the channel protocol, the window hook and the MCI
// playback are checked through the channel, as the application would see them.
#include <windows.h>

#include <gtest/gtest.h>

#include <malloc.h>
#include <mmsystem.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <regex>
#include <thread>

#include "host_fixture.h"

namespace host_test {
namespace {

using sonvaro::channel::Messenger;
using sonvaro::channel::MethodChannel;
using sonvaro::channel::PluginLoader;
using sonvaro::channel::PluginRegistrar;
using sonvaro::channel::StandardMethodCodec;
using sonvaro::channel::Value;
using sonvaro::channel::ValueList;
using sonvaro::channel::ValueMap;
using sonvaro::channel::testing::RecordInto;
using sonvaro::channel::testing::Reply;

// An entry of a "position" reply. MCI finds a device only for the thread that opened it, the
// player's own: the tests ask the player what it holds.
Value PositionEntry(const Reply& reply, const char* key) {
    const ValueMap* map = reply.value.GetIfMap();
    return map != nullptr && map->count(Value(key)) != 0 ? map->at(Value(key)) : Value();
}

// One host per process, as in the application: the DLL's window slot and its pending "print"
// slot are process-wide, so the tests share this host and run in the order written.
struct Host {
    HostLoop loop;
    Messenger messenger{loop.runner()};
    PluginRegistrar registrar{&messenger};
    HWND window = nullptr;
    WNDPROC hostProc = nullptr;
};

Host* host = nullptr;

class PluginHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (host != nullptr) return;
        host = new Host();  // lives for the process: the DLL's handler may be called to the end
        host->window = CreateHostWindow(L"Sonvaro host");
        ASSERT_NE(host->window, nullptr);
        ASSERT_EQ(GetActiveWindow(), host->window) << "the host window must be active at registration";
        host->hostProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(host->window, GWLP_WNDPROC));
        PluginLoader::Load(PluginPath(), "LyraboxPluginRegisterWithRegistrar", host->registrar);
    }

    void SetUp() override {
        ASSERT_NE(host, nullptr);
        host->loop.immediate = false;
        host->loop.Pump();
        seenMessages.clear();
        eventLog.clear();
    }

    std::shared_ptr<Reply> Invoke(const std::string& method, Value arguments = Value()) {
        auto reply = std::make_shared<Reply>();
        channel().InvokeMethod(method, std::move(arguments), RecordInto(reply));
        EXPECT_TRUE(host->loop.PumpUntil([&reply] { return reply->count > 0; })) << method << " unanswered";
        return reply;
    }

    static MethodChannel channel() {
        return MethodChannel(&host->messenger, "lyrabox_plugin", &StandardMethodCodec::GetInstance());
    }

    // Whether the player holds a file open: its length is known.
    bool AliasIsOpen() { return OpenLength() > 0; }
    std::int64_t OpenLength() {
        const Value end = PositionEntry(*Invoke("position"), "endTick");
        return end.GetIfInt64() != nullptr ? *end.GetIfInt64() : 0;
    }

    static Value PathArgument(const std::string& path) {
        return Value(ValueMap{{Value("path"), Value(path)}});
    }
};

bool RunningUnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A complete little Standard MIDI File: one track, one note of `lengthByte` x 128 + 16 ticks.
void WriteMidiFile(const std::filesystem::path& path, unsigned char lengthByte = 0x83) {
    const unsigned char bytes[] = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,
                                   0,    0,    1,    0x01, 0x90, 'M',  'T',  'r',  'k',
                                   0,    0,    0,    13,   0x00, 0x90, 0x3c, 0x40, lengthByte,
                                   0x10, 0x80, 0x3c, 0x40, 0x00, 0xff, 0x2f, 0x00};
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::filesystem::path TestFolder() {
    return std::filesystem::temp_directory_path() / L"sonvaro plugin \u6d4b\u8bd5";
}

int MciCodeOf(const std::string& message) {
    // The message begins "MCI error <code>: ..."; texts follow the locale, codes do not.
    std::smatch match;
    static const std::regex pattern("^MCI error ([0-9]+)");
    return std::regex_search(message, match, pattern) ? std::stoi(match[1]) : -1;
}

TEST_F(PluginHostTest, TheWindowIsHookedAtRegistration) {
    EXPECT_NE(host->hostProc, nullptr);
    const auto now = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(host->window, GWLP_WNDPROC));
    EXPECT_NE(now, host->hostProc) << "MyWndProc should be in place";
}

TEST_F(PluginHostTest, GetPlatformVersionNamesTheSystem) {
    ::testing::internal::CaptureStdout();
    auto reply = Invoke("getPlatformVersion");
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(reply->kind, Reply::Kind::Success) << *reply;
    const std::string* text = reply->value.GetIfString();
    ASSERT_NE(text, nullptr);
    static const std::regex pattern("^Windows (10\\+|8|7|)$");
    EXPECT_TRUE(std::regex_match(*text, pattern)) << *text;
    // Without a manifest that declares newer systems, Wine's fresh prefix answers as Windows 7.
    if (RunningUnderWine()) {
        EXPECT_EQ(*text, "Windows 7");
    }
    EXPECT_NE(out.find("HandleMethodCall\ngetPlatformVersion\n"), std::string::npos) << out;
}

TEST_F(PluginHostTest, PlayMusicRefusesArgumentsThatAreNotAMap) {
    for (Value arguments : {Value(), Value("C:/a.mid"), Value(ValueList{Value("C:/a.mid")})}) {
        auto reply = Invoke("playmusic", arguments);
        EXPECT_EQ(reply->kind, Reply::Kind::Error) << arguments;
        EXPECT_EQ(reply->code, "playmusic");
        EXPECT_EQ(reply->message, "arguments is null");
        EXPECT_FALSE(reply->hasDetails);
    }
    auto notText = Invoke("playmusic", Value(ValueMap{{Value("path"), Value(std::int32_t{3})}}));
    EXPECT_EQ(notText->kind, Reply::Kind::Error);
    EXPECT_EQ(notText->code, "playmusic");
}

TEST_F(PluginHostTest, PlayMusicWithoutPathSucceedsAndPlaysNothing) {
    Invoke("stop");
    auto reply = Invoke("playmusic", Value(ValueMap{{Value("file"), Value("C:/a.mid")}}));
    EXPECT_EQ(reply->kind, Reply::Kind::Success);
    EXPECT_EQ(reply->value, Value("success"));
    EXPECT_FALSE(AliasIsOpen());
}

TEST_F(PluginHostTest, AMissingFileIsAnsweredWithMcisCode) {
    const auto missing = TestFolder() / L"no such file.mid";
    std::filesystem::remove(missing);
    auto reply = Invoke("playmusic", PathArgument(Utf8(missing)));
    ASSERT_EQ(reply->kind, Reply::Kind::Error) << *reply;
    EXPECT_EQ(reply->code, "playmusic");
    EXPECT_EQ(MciCodeOf(reply->message), 275) << reply->message;  // MCIERR_FILE_NOT_FOUND
}

TEST_F(PluginHostTest, PathsWithSpacesAndChineseReachMciIntact) {
    const std::filesystem::path files[] = {
        TestFolder() / L"with space.mid",
        TestFolder() / L"\u65cb\u5f8b \u4e00.mid",
    };
    for (const auto& file : files) {
        WriteMidiFile(file);
        // Forward slashes, as the application sends its cache path.
        const std::string path = Utf8(file.generic_wstring());
        auto reply = Invoke("playmusic", PathArgument(path));
        EXPECT_EQ(reply->kind, Reply::Kind::Success) << path << ": " << *reply;
        EXPECT_EQ(reply->value, Value("success"));
        EXPECT_TRUE(AliasIsOpen()) << path;
    }
    // The same name without its file: the path, not luck, decided the outcome above.
    auto missing = Invoke("playmusic",
                          PathArgument(Utf8((TestFolder() / L"\u65cb\u5f8b \u4e8c.mid").generic_wstring())));
    EXPECT_EQ(MciCodeOf(missing->message), 275) << *missing;
}

TEST_F(PluginHostTest, ANewPlayRequestReplacesThePlaybackInProgress) {
    const auto shortFile = TestFolder() / L"short.mid";
    const auto longFile = TestFolder() / L"long.mid";
    WriteMidiFile(shortFile, 0x81);
    WriteMidiFile(longFile, 0x8f);
    ASSERT_EQ(Invoke("playmusic", PathArgument(Utf8(shortFile)))->kind, Reply::Kind::Success);
    const std::int64_t first = OpenLength();
    // Without closing the first playback, the second open would fail on the alias in use.
    auto second = Invoke("playmusic", PathArgument(Utf8(longFile)));
    ASSERT_EQ(second->kind, Reply::Kind::Success) << *second;
    EXPECT_GT(first, 0);
    EXPECT_NE(OpenLength(), first) << "the alias should now hold the longer melody";
}

TEST_F(PluginHostTest, PlayStateFollowsMciAndRenderingIsRefusedPlainly) {
    Invoke("stop");
    auto idle = Invoke("playstate");
    ASSERT_EQ(idle->kind, Reply::Kind::Success) << *idle;
    EXPECT_EQ(idle->value, Value("stopped"));

    const auto file = TestFolder() / L"state.mid";
    WriteMidiFile(file);
    ASSERT_EQ(Invoke("playmusic", PathArgument(Utf8(file)))->kind, Reply::Kind::Success);
    auto playing = Invoke("playstate", Value(ValueMap{{Value("wait"), Value(std::int32_t{10})}}));
    ASSERT_EQ(playing->kind, Reply::Kind::Success) << *playing;
    // Wine's sequencer has no device to sound on, so its mode may already be "stopped".
    EXPECT_TRUE(playing->value == Value("playing") || playing->value == Value("stopped")) << *playing;

    const auto wav = TestFolder() / L"never.wav";
    std::filesystem::remove(wav);
    auto render = Invoke(
        "playmusic", Value(ValueMap{{Value("path"), Value(Utf8(file))}, {Value("wav"), Value(Utf8(wav))}}));
    ASSERT_EQ(render->kind, Reply::Kind::Error) << *render;
    EXPECT_EQ(render->code, "playmusic");
    EXPECT_EQ(render->message, "this player cannot render to WAV");
    EXPECT_FALSE(std::filesystem::exists(wav));
}

TEST_F(PluginHostTest, APathWithADoubleQuoteIsRefusedBeforeMci) {
    auto reply = Invoke("playmusic", PathArgument("C:/music/a\" type waveaudio alias x.mid"));
    ASSERT_EQ(reply->kind, Reply::Kind::Error);
    EXPECT_EQ(reply->code, "playmusic");
    EXPECT_EQ(MciCodeOf(reply->message), -1) << reply->message;  // refused by us, not by MCI
}

TEST_F(PluginHostTest, CurpathIsTheWorkingDirectoryInUtf8) {
    const auto before = std::filesystem::current_path();
    const auto folder = TestFolder() / L"\u5f53\u524d";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    wchar_t expected[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, expected);
    auto reply = Invoke("curpath");
    SetCurrentDirectoryW(before.c_str());
    ASSERT_EQ(reply->kind, Reply::Kind::Success) << *reply;
    EXPECT_EQ(reply->value, Value(Utf8(std::wstring(expected))));
}

TEST_F(PluginHostTest, MainArgsIsTheWholeCommandLine) {
    auto reply = Invoke("main_args");
    ASSERT_EQ(reply->kind, Reply::Kind::Success);
    EXPECT_EQ(reply->value, Value(Utf8(std::wstring(GetCommandLineW()))));
}

TEST_F(PluginHostTest, TwoGuidsAreDifferentWithTheLetterCasesOfTheFormat) {
    ::testing::internal::CaptureStdout();
    auto first = Invoke("guid");
    auto second = Invoke("guid");
    const std::string out = ::testing::internal::GetCapturedStdout();
    static const std::regex pattern("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    for (const auto& reply : {first, second}) {
        ASSERT_EQ(reply->kind, Reply::Kind::Success);
        const std::string text = *reply->value.GetIfString();
        EXPECT_EQ(text.size(), 36u);
        EXPECT_TRUE(std::regex_match(text, pattern)) << text;
        EXPECT_NE(out.find("guid: " + text + "\n"), std::string::npos) << out;
    }
    EXPECT_NE(first->value, second->value);
}

TEST_F(PluginHostTest, UnknownMethodsAreNotImplementedAndEveryCallIsTraced) {
    ::testing::internal::CaptureStdout();
    auto other = Invoke("rewind");
    auto cased = Invoke("PlayMusic", PathArgument("C:/a.mid"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(other->kind, Reply::Kind::NotImplemented);
    EXPECT_EQ(cased->kind, Reply::Kind::NotImplemented);
    EXPECT_EQ(CountOf(out, "HandleMethodCall\n"), 2) << out;
}

TEST_F(PluginHostTest, EachMessageWritesOneTraceLineInLowerCaseHex) {
    ::testing::internal::CaptureStdout();
    SendMessageW(host->window, 15, 0, 0);            // WM_PAINT
    SendMessageW(host->window, 512, 0, 0x00100020);  // WM_MOUSEMOVE
    SendMessageW(host->window, WM_APP + 0xabc, 0, 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountOf(out, "MyWndProc ..........f\n"), 1) << out;
    EXPECT_EQ(CountOf(out, "MyWndProc ..........200\n"), 1) << out;
    EXPECT_EQ(CountOf(out, "MyWndProc ..........8abc\n"), 1) << out;
}

TEST_F(PluginHostTest, ThePreviousProcedureSeesEveryMessageAndItsResultIsReturned) {
    const UINT messages[] = {WM_APP + 1, WM_APP + 2, 512, 15};
    for (UINT message : messages) SendMessageW(host->window, message, 0x1234, 0x5678);
    ASSERT_EQ(seenMessages.size(), std::size(messages));
    for (std::size_t i = 0; i < std::size(messages); ++i) {
        EXPECT_EQ(seenMessages[i].window, host->window);
        EXPECT_EQ(seenMessages[i].message, messages[i]);
        EXPECT_EQ(seenMessages[i].wparam, 0x1234u);
        EXPECT_EQ(seenMessages[i].lparam, 0x5678);
    }
    EXPECT_EQ(SendMessageW(host->window, WM_APP + 3, 7, 0), 0x50000 + WM_APP + 3 + 7);
}

TEST_F(PluginHostTest, PrintIsAnsweredByTheNextWindowMessageBeforeTheHostSeesIt) {
    host->loop.immediate = true;  // replies run at once, so their order against the message shows
    auto reply = std::make_shared<Reply>();
    channel().InvokeMethod("print", Value(),
                           std::make_unique<sonvaro::channel::MethodResultFunctions>(
                               [reply](const Value& value) {
                                   ++reply->count;
                                   reply->kind = Reply::Kind::Success;
                                   reply->value = value;
                                   eventLog.push_back("print answered");
                               },
                               nullptr, nullptr));
    EXPECT_EQ(reply->count, 0);
    ::testing::internal::CaptureStdout();
    SendMessageW(host->window, WM_APP + 5, 0, 0);
    SendMessageW(host->window, WM_APP + 6, 0, 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply->count, 1);
    EXPECT_EQ(reply->value, Value("MyWndProc .........."));
    const std::string appFive = std::to_string(WM_APP + 5), appSix = std::to_string(WM_APP + 6);
    EXPECT_EQ(eventLog,
              (std::vector<std::string>{"print answered", "host proc " + appFive, "host proc " + appSix}));
    EXPECT_EQ(CountOf(out, "MyWndProc .........."), 2) << out;
}

TEST_F(PluginHostTest, OfTwoPrintCallsOnlyTheSecondIsAnswered) {
    auto first = std::make_shared<Reply>();
    auto second = std::make_shared<Reply>();
    channel().InvokeMethod("print", Value(), RecordInto(first));
    channel().InvokeMethod("print", Value(), RecordInto(second));
    host->loop.RunTasks();  // deliver both calls, send no window message yet
    EXPECT_EQ(first->count + second->count, 0);
    SendMessageW(host->window, WM_NULL, 0, 0);
    host->loop.Pump();
    SendMessageW(host->window, WM_NULL, 0, 0);
    host->loop.Pump();
    EXPECT_EQ(first->count, 0);
    EXPECT_EQ(second->count, 1);
    EXPECT_EQ(second->value, Value("MyWndProc .........."));
}

// Last: registers the DLL again in the same process.
TEST_F(PluginHostTest, ASecondRegistrationDoesNotMakeTheProcedureForwardToItself) {
    const auto hooked = GetWindowLongPtrW(host->window, GWLP_WNDPROC);
    ASSERT_EQ(GetActiveWindow(), host->window);
    static PluginRegistrar second(&host->messenger);  // owns the second plug-in object to the end
    PluginLoader::Load(PluginPath(), "LyraboxPluginRegisterWithRegistrar", second);
    EXPECT_EQ(GetWindowLongPtrW(host->window, GWLP_WNDPROC), hooked);

    ::testing::internal::CaptureStdout();
    const LRESULT result = SendMessageW(host->window, WM_APP + 9, 1, 2);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0x50000 + WM_APP + 9 + 1);
    EXPECT_EQ(CountOf(out, "MyWndProc .........."), 1) << out;
    ASSERT_EQ(seenMessages.size(), 1u);

    // Another window active at a further registration keeps its own procedure: the single slot
    // already serves the first window.
    HWND other = CreateHostWindow(L"Second window");
    ASSERT_NE(other, nullptr);
    const auto otherProc = GetWindowLongPtrW(other, GWLP_WNDPROC);
    static PluginRegistrar third(&host->messenger);
    PluginLoader::Load(PluginPath(), "LyraboxPluginRegisterWithRegistrar", third);
    EXPECT_EQ(GetWindowLongPtrW(other, GWLP_WNDPROC), otherProc);
    EXPECT_EQ(SendMessageW(host->window, WM_APP + 10, 0, 0), 0x50000 + WM_APP + 10);

    // The channel still answers after all this.
    EXPECT_EQ(Invoke("playmusic", Value())->message, "arguments is null");
    DestroyWindow(other);
}

TEST_F(PluginHostTest, TheNewMethodsAnswerAndSetMciAsAsked) {
    const auto file = TestFolder() / L"steer.mid";  // no tempo event: 120 quarters per minute
    WriteMidiFile(file, 0x8f);
    auto played = Invoke("playmusic", Value(ValueMap{{Value("path"), Value(Utf8(file))},
                                                     {Value("speed"), Value(std::int32_t{50})},
                                                     {Value("startTick"), Value(std::int32_t{100})}}));
    ASSERT_EQ(played->kind, Reply::Kind::Success) << *played;
    // The MCI commands themselves are checked in windows_player_test (MCI answers about a device
    // only on the thread that opened it, the player's): here what the protocol tells.
    EXPECT_TRUE(AliasIsOpen());

    // MCI plays its own copy: the file itself can be replaced meanwhile, as a conversion does.
    const auto next = TestFolder() / L"steer.next.mid";
    WriteMidiFile(next, 0x81);
    EXPECT_TRUE(MoveFileExW(next.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();

    auto faster = Invoke("setspeed", Value(ValueMap{{Value("speed"), Value(std::int32_t{200})}}));
    EXPECT_EQ(faster->value, Value("success")) << *faster;
    EXPECT_TRUE(AliasIsOpen());
    EXPECT_EQ(Invoke("setspeed", Value(ValueMap{{Value("speed"), Value(std::int32_t{10})}}))->code,
              "setspeed");
    EXPECT_EQ(Invoke("setloop", Value(ValueMap{{Value("loop"), Value(true)}}))->value, Value("success"));

    auto position = Invoke("position");
    ASSERT_EQ(position->kind, Reply::Kind::Success) << *position;
    EXPECT_EQ(PositionEntry(*position, "speed"), Value(std::int32_t{200}));
    EXPECT_EQ(PositionEntry(*position, "loop"), Value(true));
    // Wine's sequencer has no device to sound on: its mode may be "stopped" at once.
    const Value state = PositionEntry(*position, "state");
    EXPECT_TRUE(state == Value("playing") || state == Value("stopped")) << *position;
    EXPECT_NE(PositionEntry(*position, "tick").GetIfInt64(), nullptr) << *position;
    std::cout << "position under Wine: " << *position << '\n';

    EXPECT_EQ(Invoke("setloop", Value(ValueMap{{Value("loop"), Value(false)}}))->value, Value("success"));
    EXPECT_EQ(Invoke("stop")->value, Value("success"));
    EXPECT_FALSE(AliasIsOpen()) << "stop closes the alias";
    EXPECT_EQ(PositionEntry(*Invoke("position"), "state"), Value("stopped"));
    EXPECT_EQ(Invoke("playstate")->value, Value("stopped"));
    // A map without a "path" text plays nothing, whatever else it holds.
    auto pathless =
        Invoke("playmusic",
               Value(ValueMap{{Value("wav"), Value("x.wav")}, {Value("speed"), Value(std::int32_t{1})}}));
    EXPECT_EQ(pathless->value, Value("success")) << *pathless;
    EXPECT_FALSE(AliasIsOpen());
}

TEST_F(PluginHostTest, NoCallKeepsTheWindowFromAnswering) {
    const auto file = TestFolder() / L"responsive.mid";
    WriteMidiFile(file, 0x8f);
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::atomic<int> late{0};
    std::atomic<bool> finished{false};
    HWND window = host->window;
    // Another thread keeps sending the window a message and gives each 100 ms to be answered.
    std::thread sender([&] {
        while (!done) {
            DWORD_PTR result = 0;
            if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 100, &result) != 0) {
                ++answered;
            } else {
                ++late;
            }
            Sleep(10);
        }
        finished = true;
    });
    const auto pumpFor = [](DWORD ms) {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < ms) {
            host->loop.Pump();
            Sleep(1);
        }
    };
    const std::pair<const char*, Value> calls[] = {
        {"playmusic", Value(ValueMap{{Value("path"), Value(Utf8(file))}, {Value("loop"), Value(true)}})},
        {"position", Value()},
        {"setspeed", Value(ValueMap{{Value("speed"), Value(std::int32_t{25})}})},
        {"setloop", Value(ValueMap{{Value("loop"), Value(false)}})},
        {"playstate", Value(ValueMap{{Value("wait"), Value(std::int32_t{600000})}})},  // once ten minutes
        {"playmusic",
         Value(ValueMap{{Value("path"), Value(Utf8(file))}, {Value("wav"), Value("never.wav")}})},
        // The practice controls: a looped passage, pause, a seek while paused, resume, a seek.
        {"playmusic", Value(ValueMap{{Value("path"), Value(Utf8(file))},
                                     {Value("fromTick"), Value(std::int32_t{100})},
                                     {Value("toTick"), Value(std::int32_t{1500})},
                                     {Value("loop"), Value(true)}})},
        {"position", Value()},
        {"pause", Value()},
        {"seek", Value(ValueMap{{Value("tick"), Value(std::int32_t{400})}})},
        {"resume", Value()},
        {"seek", Value(ValueMap{{Value("tick"), Value(std::int32_t{200})}})},
        {"stop", Value()},
    };
    for (const auto& [method, arguments] : calls) {
        pumpFor(150);
        const int before = late;
        auto reply = Invoke(method, arguments);
        pumpFor(150);
        EXPECT_EQ(reply->count, 1) << method;
        EXPECT_EQ(late, before) << method << " kept the window from answering";
    }
    done = true;
    // Its last message may wait for this thread to pump.
    while (!finished) pumpFor(5);
    sender.join();
    EXPECT_GT(answered, 20);
    EXPECT_EQ(late, 0);
}

// The private copies of this process in the temporary folder.
std::vector<std::filesystem::path> OwnPrivateCopies() {
    std::vector<std::filesystem::path> copies;
    const std::wstring prefix = L"lyrabox_plugin_" + std::to_wstring(GetCurrentProcessId()) + L"_";
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        if (entry.path().filename().wstring().rfind(prefix, 0) == 0) copies.push_back(entry.path());
    }
    return copies;
}

// Files no player could play are refused with the reason the Linux player gives too, before MCI
// opens anything, and leave no private copy behind.
TEST_F(PluginHostTest, FilesThatCannotBePlayedAreRefusedWithTheirReason) {
    const auto folder = TestFolder() / L"refused";
    std::filesystem::create_directories(folder / L"folder.mid");
    const auto write = [&folder](const wchar_t* name, std::string_view bytes) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return Utf8(path);
    };
    Invoke("stop");
    const auto copiesBefore = OwnPrivateCopies();  // none, unless an earlier registration holds one
    const std::string header("MThd\0\0\0\6\0\0\0\1\1\x90", 14);
    const std::string note("\0\x90\x3c\x40\x83\x10\x80\x3c\x40\0\xff\x2f\0", 13);
    struct Row {
        std::string path;
        const char* reason;
        const char* message;
    };
    const Row rows[] = {
        {write(L"notes.txt", "[p:1]\n1155665 4433221\n"), "not-midi", "is not a MIDI file"},
        {write(L"empty.mid", ""), "not-midi", "is not a MIDI file"},
        {write(L"header only.mid", header), "not-midi", "is not a MIDI file (it holds 0 of its 1 tracks)"},
        {write(L"cut.mid", header + std::string("MTrk\0\0\0\x0d", 8) + note.substr(0, 6)), "not-midi",
         "is not a MIDI file (a chunk runs past the end of the file)"},
        {write(L"past the end.mid", header + std::string("MTrk\0\0\0\x0c", 8) + note), "not-midi",
         "is a broken MIDI file (in track 1 a meta event runs past the end of the track)"},
        {Utf8(folder / L"folder.mid"), "unreadable-file", "it is a folder"},
        {"", "missing-file", ""},
        {Utf8(folder / L"missing.mid"), "missing-file", "MCI error 275"},
    };
    for (const Row& row : rows) {
        auto reply = Invoke("playmusic", PathArgument(row.path));
        ASSERT_EQ(reply->kind, Reply::Kind::Error) << row.path << ": " << *reply;
        EXPECT_EQ(reply->code, "playmusic");
        EXPECT_EQ(reply->value, Value(ValueMap{{Value("reason"), Value(row.reason)}}))
            << row.path << ": " << *reply;
        EXPECT_NE(reply->message.find(row.message), std::string::npos) << *reply;
        EXPECT_FALSE(AliasIsOpen()) << row.path;
    }

    // A file another program holds open without sharing: there, but not readable now.
    const std::string held = write(L"held.mid", header + std::string("MTrk\0\0\0\x0d", 8) + note);
    HANDLE lock =
        CreateFileW((folder / L"held.mid").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    auto locked = Invoke("playmusic", PathArgument(held));
    CloseHandle(lock);
    EXPECT_EQ(locked->kind, Reply::Kind::Error) << *locked;
    EXPECT_EQ(locked->value, Value(ValueMap{{Value("reason"), Value("unreadable-file")}})) << *locked;
    EXPECT_FALSE(AliasIsOpen());
    // Released, it plays.
    EXPECT_EQ(Invoke("playmusic", PathArgument(held))->kind, Reply::Kind::Success);
    EXPECT_EQ(Invoke("stop")->value, Value("success"));
    EXPECT_EQ(OwnPrivateCopies(), copiesBefore);
    std::filesystem::remove_all(folder);
}

// A start at or past the end plays from the end, where the melody has nothing left: the reply is
// success, and the position never lies beyond the end (the largest tick included).
TEST_F(PluginHostTest, AStartPastTheEndIsClampedToTheEnd) {
    const auto file = TestFolder() / L"clamped.mid";
    WriteMidiFile(file, 0x8f);  // ends at tick 1936
    for (std::int64_t start : {std::int64_t{1936}, std::int64_t{1937}, std::int64_t{1} << 40,
                               std::numeric_limits<std::int64_t>::max()}) {
        auto reply = Invoke("playmusic", Value(ValueMap{{Value("path"), Value(Utf8(file))},
                                                        {Value("startTick"), Value(start)},
                                                        {Value("loop"), Value(false)}}));
        ASSERT_EQ(reply->kind, Reply::Kind::Success) << start << ": " << *reply;
        auto position = Invoke("position");
        const Value tickEntry = PositionEntry(*position, "tick");
        const std::int64_t* tick = tickEntry.GetIfInt64();
        ASSERT_NE(tick, nullptr) << *position;
        EXPECT_EQ(*tick, 1936) << start << ": " << *position;
        EXPECT_EQ(PositionEntry(*position, "endTick"), Value(std::int64_t{1936}));
    }
    EXPECT_EQ(Invoke("stop")->value, Value("success"));
}

// Bytes in use in the C run-time heap, which the DLL and this program share (one msvcrt): the sum
// of its busy blocks.
long long CrtHeapInUse() {
    _HEAPINFO entry{};
    long long used = 0;
    int status;
    while ((status = _heapwalk(&entry)) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY) used += static_cast<long long>(entry._size);
    }
    EXPECT_EQ(status, _HEAPEND) << "the heap walk failed";
    return used;
}

// Calls that reach MCI, repeated while a looping melody plays: the heap holds no more after the
// last than after the first few (a warm-up fills what is made once). Growth beyond a few blocks
// means something is kept per call.
TEST_F(PluginHostTest, CallsThatReachMciLeaveTheHeapFlat) {
    const auto file = TestFolder() / L"heap.mid";
    WriteMidiFile(file, 0x8f);
    const Value play(ValueMap{{Value("path"), Value(Utf8(file))}, {Value("loop"), Value(true)}});
    ASSERT_EQ(Invoke("playmusic", play)->kind, Reply::Kind::Success);
    struct Row {
        const char* method;
        Value arguments;
        int calls;
    };
    const Row rows[] = {
        {"position", Value(), 10000},
        {"playstate", Value(), 10000},
        {"setspeed", Value(ValueMap{{Value("speed"), Value(std::int32_t{150})}}), 10000},
        {"playmusic", play, 1000},
    };
    for (const Row& row : rows) {
        for (int i = 0; i < 50; ++i) Invoke(row.method, row.arguments);
        seenMessages.clear();
        seenMessages.shrink_to_fit();
        const long long before = CrtHeapInUse();
        int failed = 0;
        for (int i = 0; i < row.calls; ++i) {
            if (Invoke(row.method, row.arguments)->kind != Reply::Kind::Success) ++failed;
        }
        seenMessages.clear();
        seenMessages.shrink_to_fit();
        const long long growth = CrtHeapInUse() - before;
        std::cout << row.method << " x " << row.calls << ": the C run-time heap grew by " << growth
                  << " bytes (" << static_cast<double>(growth) / row.calls << " per call)\n";
        EXPECT_EQ(failed, 0) << row.method;
        EXPECT_LT(growth, 16 * 1024) << row.method << " keeps memory per call";
    }
    EXPECT_EQ(Invoke("stop")->value, Value("success"));
}

}  // namespace
}  // namespace host_test
