// A host that ends as hosts do when nobody tidies up: it registers the real DLL, plays a file, and
// exits without tearing the registrar down. Run by plugin_exit_test:
//   lyrabox_plugin_exit_host MODE [MIDI]
//   play-and-exit        play MIDI, then ExitProcess while it plays (the window still there)
//   play-close-and-exit  play MIDI, destroy the host window, then ExitProcess
//   start                register only, then tear down: a player starting and ending
// Exit status 0 when the play request was answered with success (or nothing was asked), 2 when not.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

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

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 1;
    const std::wstring mode = argv[1];
    HWND window = CreateHostWindow(L"Exiting host");
    auto* messenger = new Messenger();  // never deleted: this host does not tidy up
    auto* registrar = new PluginRegistrar(messenger);
    PluginLoader::Load(PluginPath(), "LyraboxPluginRegisterWithRegistrar", *registrar);
    if (mode == L"start") {
        delete registrar;
        return 0;
    }
    if (argc < 3) return 1;
    auto reply = std::make_shared<Reply>();
    MethodChannel(messenger, "lyrabox_plugin", &StandardMethodCodec::GetInstance())
        .InvokeMethod("playmusic",
                      Value(ValueMap{{Value("path"), Value(Utf8(std::wstring(argv[2])))},
                                     {Value("loop"), Value(true)}}),
                      RecordInto(reply));
    // The answer comes from the player's thread through this one's messages.
    PumpMessagesUntil([&reply] { return reply->count > 0; });
    if (reply->kind != Reply::Kind::Success) {
        std::fprintf(stderr, "the play request failed: %s\n", reply->message.c_str());
        ExitProcess(2);
    }
    if (mode == L"play-close-and-exit") DestroyWindow(window);
    ExitProcess(0);
}
