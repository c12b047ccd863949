// The real DLL registered while no window is active: the channel still answers, nothing is hooked,
// and a "print" call is never answered. Its own process, since hooking is once per process.
#include <windows.h>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace host_test {
namespace {

using sonvaro::channel::Messenger;
using sonvaro::channel::MethodChannel;
using sonvaro::channel::PluginLoader;
using sonvaro::channel::PluginRegistrar;
using sonvaro::channel::StandardMethodCodec;
using sonvaro::channel::Value;
using sonvaro::channel::testing::RecordInto;
using sonvaro::channel::testing::Reply;

TEST(PluginWithoutWindowTest, ChannelAnswersAndPrintNeverDoes) {
    ASSERT_EQ(GetActiveWindow(), nullptr);
    HostLoop loop;
    Messenger messenger(loop.runner());
    PluginRegistrar registrar(&messenger);
    PluginLoader::Load(PluginPath(), "LyraboxPluginRegisterWithRegistrar", registrar);
    MethodChannel channel(&messenger, "lyrabox_plugin", &StandardMethodCodec::GetInstance());

    auto version = std::make_shared<Reply>();
    auto play = std::make_shared<Reply>();
    auto print = std::make_shared<Reply>();
    channel.InvokeMethod("getPlatformVersion", Value(), RecordInto(version));
    channel.InvokeMethod("playmusic", Value(), RecordInto(play));
    channel.InvokeMethod("print", Value(), RecordInto(print));
    EXPECT_TRUE(loop.PumpUntil([&play] { return play->count > 0; }));
    EXPECT_EQ(version->kind, Reply::Kind::Success);
    EXPECT_EQ(play->kind, Reply::Kind::Error);
    EXPECT_EQ(play->message, "arguments is null");

    // A window made afterwards is not hooked, so nothing ever answers the held call.
    HWND window = CreateHostWindow(L"Late window");
    ASSERT_NE(window, nullptr);
    ::testing::internal::CaptureStdout();
    SendMessageW(window, WM_APP + 1, 0, 0);
    SendMessageW(window, 512, 0, 0);
    loop.Pump();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(print->count, 0);
    EXPECT_EQ(out.find("MyWndProc"), std::string::npos) << out;
    EXPECT_EQ(seenMessages.size() >= 2, true);
    DestroyWindow(window);
}

}  // namespace
}  // namespace host_test
