// The registrar's ownership and window hooks, and the loader against a real plug-in library.
#include "channel/plugin_registrar.h"

#include <gtest/gtest.h>

#include <fstream>

#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "channel/plugin_loader.h"
#include "recorded_reply.h"

namespace sonvaro::channel {
namespace {

using testing::RecordInto;
using testing::Reply;

class CountedPlugin : public Plugin {
public:
    // The vector is kept by reference and written from the destructor, so it must outlive the
    // plug-in.
    CountedPlugin(std::vector<int>& destroyed, int id) : destroyed_(destroyed), id_(id) {}
    ~CountedPlugin() override { destroyed_.push_back(id_); }

private:
    std::vector<int>& destroyed_;
    int id_;
};

TEST(PluginRegistrarTest, OwnsItsPluginsAndDestroysTheNewestFirst) {
    std::vector<int> destroyed;
    Messenger messenger;
    {
        PluginRegistrar registrar(&messenger);
        EXPECT_EQ(registrar.messenger(), &messenger);
        registrar.AddPlugin(std::make_unique<CountedPlugin>(destroyed, 1));
        registrar.AddPlugin(std::make_unique<CountedPlugin>(destroyed, 2));
        EXPECT_TRUE(destroyed.empty());
    }
    // Plug-in 2 goes before 1, so a later plug-in can still rely on an earlier one while it is
    // being destroyed.
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));
}

TEST(PluginRegistrarTest, HandleLeadsBackToTheRegistrar) {
    Messenger messenger;
    PluginRegistrar registrar(&messenger);
    EXPECT_EQ(PluginRegistrar::FromHandle(registrar.handle()), &registrar);
}

TEST(PluginRegistrarTest, WindowEventsReachEveryHookInOrder) {
    Messenger messenger;
    PluginRegistrar registrar(&messenger);
    std::vector<std::string> seen;
    registrar.AddWindowEventHook([&](std::uint32_t type) { seen.push_back("a" + std::to_string(type)); });
    registrar.AddWindowEventHook([&](std::uint32_t type) {
        seen.push_back("b" + std::to_string(type));
        // Only event 1 adds the hook; without this condition event 512 would add a second one and
        // c512 would appear twice.
        if (type == 1)
            registrar.AddWindowEventHook([&](std::uint32_t t) { seen.push_back("c" + std::to_string(t)); });
    });
    // The third hook is appended while hooks are being called and still receives this event, as c1
    // shows, so NotifyWindowEvent has to cope with a list that grows under it.
    registrar.NotifyWindowEvent(1);
    registrar.NotifyWindowEvent(512);
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1", "c1", "a512", "b512", "c512"}));
}

std::filesystem::path BuiltLibrary(const std::string& name) {
    // Test programs live in <build>/tests, libraries in <build>/bin.
    return PluginLoader::ExecutableDirectory().parent_path() / "bin" /
           PluginLoader::PlatformLibraryFileName(name);
}

TEST(PluginLoaderTest, LoadsALibraryAndCallsItsExport) {
    Messenger messenger;
    PluginRegistrar registrar(&messenger);
    PluginLoader::Load(BuiltLibrary("channel_test_plugin"), "ChannelTestPluginRegisterWithRegistrar",
                       registrar);

    MethodChannel channel(&messenger, "channel_test", &StandardMethodCodec::GetInstance());
    auto reply = std::make_shared<Reply>();
    channel.InvokeMethod("ping", Value(std::int32_t{42}), RecordInto(reply));
    EXPECT_EQ(reply->kind, Reply::Kind::Success) << *reply;
    // The reply holds the method name and the argument, which shows that both crossed into the
    // library and back.
    EXPECT_EQ(reply->value, Value(ValueList{Value("ping"), Value(std::int32_t{42})}));
}

TEST(PluginLoaderTest, FailuresNameTheLibraryAndTheCause) {
    Messenger messenger;
    PluginRegistrar registrar(&messenger);
    const auto notALibrary = std::filesystem::temp_directory_path() /
                             PluginLoader::PlatformLibraryFileName("sonvaro_not_a_plugin");
    // The temporary stream closes at the end of this statement, so the text is written out before
    // Load opens the file. The file exists, which makes the failure one of loading, not of
    // finding.
    std::ofstream(notALibrary) << "just text";
    // Rows go from a missing file, through a file that is no library and a missing registration
    // export, to two version failures: no version export at all, and one that reports the expected
    // version plus 1.
    struct Case {
        std::filesystem::path library;
        std::string exportName;
        std::string expected;
    } cases[] = {
        {BuiltLibrary("no_such_plugin"), "NoSuchPluginRegisterWithRegistrar", "not found"},
        {notALibrary, "XRegisterWithRegistrar", "cannot be loaded"},
        {BuiltLibrary("channel_test_plugin"), "OtherRegisterWithRegistrar",
         "has no export \"OtherRegisterWithRegistrar\""},
        {BuiltLibrary("channel_test_plugin"), "ChannelTestOlderPluginRegisterWithRegistrar",
         "has no export \"ChannelTestOlderPluginAbiVersion\": it was built for an older host (plug-in "
         "interface version " +
             std::to_string(SONVARO_PLUGIN_ABI_VERSION) + " expected)"},
        {BuiltLibrary("channel_test_plugin"), "ChannelTestLaterPluginRegisterWithRegistrar",
         "was built for plug-in interface version " + std::to_string(SONVARO_PLUGIN_ABI_VERSION + 1) +
             "; this host speaks version " + std::to_string(SONVARO_PLUGIN_ABI_VERSION)},
    };
    for (const auto& c : cases) {
        try {
            PluginLoader::Load(c.library, c.exportName, registrar);
            // ADD_FAILURE, unlike FAIL, does not return, so the other rows still run and the text
            // file is removed at the end.
            ADD_FAILURE() << "loaded " << c.library;
        } catch (const std::runtime_error& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(c.expected), std::string::npos) << what;
            EXPECT_NE(what.find(c.library.filename().string()), std::string::npos) << what;
        }
    }
    // A refused library was never called: nothing serves its channel.
    MethodChannel channel(&messenger, "channel_test", &StandardMethodCodec::GetInstance());
    auto reply = std::make_shared<Reply>();
    channel.InvokeMethod("ping", Value(std::int32_t{1}), RecordInto(reply));
    // The messenger is new in this test, so a handler on this channel could only have come from
    // one of the rows above.
    EXPECT_EQ(reply->kind, Reply::Kind::Error) << *reply;
    EXPECT_EQ(reply->code, kChannelUnavailableCode) << *reply;
    std::filesystem::remove(notALibrary);
}

TEST(PluginLoaderTest, NamesTheVersionExportBesideTheRegistration) {
    // The ending RegisterWithRegistrar gives way to AbiVersion. A name that is nothing but that
    // ending, or lacks it, keeps its whole text and has AbiVersion appended.
    EXPECT_EQ(PluginLoader::AbiVersionExport("LyraboxPluginRegisterWithRegistrar"),
              "LyraboxPluginAbiVersion");
    EXPECT_EQ(PluginLoader::AbiVersionExport("RegisterWithRegistrar"), "RegisterWithRegistrarAbiVersion");
    EXPECT_EQ(PluginLoader::AbiVersionExport("Other"), "OtherAbiVersion");
}

TEST(PluginLoaderTest, NamesLibrariesTheWayThePlatformDoes) {
#if defined(_WIN32)
    EXPECT_EQ(PluginLoader::PlatformLibraryFileName("lyrabox_plugin_plugin"), "lyrabox_plugin_plugin.dll");
#else
    // Outside Windows the name gets .so and no lib prefix, so a library built with the usual
    // prefix would not be found under it.
    EXPECT_EQ(PluginLoader::PlatformLibraryFileName("lyrabox_plugin_plugin"), "lyrabox_plugin_plugin.so");
#endif
}

}  // namespace
}  // namespace sonvaro::channel
