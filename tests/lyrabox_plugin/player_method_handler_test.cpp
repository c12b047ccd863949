// The protocol of the channel "lyrabox_plugin", against a recording platform: which method does
// what, which argument shapes are refused, and what each platform outcome turns into.
#include "lyrabox_plugin/player_method_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

#include "recorded_reply.h"

namespace lyrabox_plugin {
namespace {

using sonvaro::channel::MethodCall;
using sonvaro::channel::Value;
using sonvaro::channel::ValueList;
using sonvaro::channel::ValueMap;
using sonvaro::channel::testing::RecordInto;
using sonvaro::channel::testing::Reply;

class RecordingPlatform : public PlayerPlatform {
public:
    std::vector<std::string> played;
    std::optional<std::string> playFailure;
    std::optional<std::string> currentPath = std::string("C:\\music");
    std::optional<std::string> guid = std::string("0123ABCD-4567-89ab-CDEF-0123456789AB");
    bool throwOnPlay = false;

    std::string PlatformVersion() override { return "Windows 7"; }
    std::optional<std::string> Play(const std::string& path) override {
        if (throwOnPlay) throw std::runtime_error("device lost");
        played.push_back(path);
        return playFailure;
    }
    std::optional<std::string> CurrentPath() override { return currentPath; }
    std::string CommandLine() override { return "\"host.exe\" --flag"; }
    std::optional<std::string> CreateGuidText() override { return guid; }
};

Value PathMap(std::string path) { return Value(ValueMap{{Value("path"), Value(std::move(path))}}); }

class PlayerMethodHandlerTest : public ::testing::Test {
protected:
    std::shared_ptr<Reply> Call(const std::string& method, Value arguments = Value()) {
        auto reply = std::make_shared<Reply>();
        HandleMethodCall(platform, MethodCall(method, std::move(arguments)), RecordInto(reply));
        return reply;
    }
    void TearDown() override {
        while (HasPendingPrint()) AnswerPendingPrint();  // leave the process-wide slot empty
    }
    RecordingPlatform platform;
};

struct Row {
    const char* name;
    std::string method;
    Value arguments;
    Reply::Kind kind;
    Value value;  // success value
    std::string code;
    std::string message;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ProtocolRows : public PlayerMethodHandlerTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ProtocolRows, AnswersAsTheProtocolSays) {
    const Row& row = GetParam();
    auto reply = Call(row.method, row.arguments);
    EXPECT_EQ(reply->count, 1) << *reply;
    EXPECT_EQ(reply->kind, row.kind) << *reply;
    if (row.kind == Reply::Kind::Success) {
        EXPECT_EQ(reply->value, row.value);
    }
    if (row.kind == Reply::Kind::Error) {
        EXPECT_EQ(reply->code, row.code);
        if (!row.message.empty()) {
            EXPECT_EQ(reply->message, row.message);
        }
        EXPECT_FALSE(reply->hasDetails);
    }
}

const Row kRows[] = {
    {"PlatformVersion", "getPlatformVersion", Value(), Reply::Kind::Success, Value("Windows 7"), "", ""},
    {"Play", "playmusic", PathMap("C:/cache/output.mid"), Reply::Kind::Success, Value("success"), "", ""},
    {"PlayNullArgument", "playmusic", Value(), Reply::Kind::Error, Value(), "playmusic", "arguments is null"},
    {"PlayTextArgument", "playmusic", Value("C:/a.mid"), Reply::Kind::Error, Value(), "playmusic", "arguments is null"},
    {"PlayListArgument", "playmusic", Value(ValueList{Value("C:/a.mid")}), Reply::Kind::Error, Value(),
     "playmusic", "arguments is null"},
    {"PlayMapWithoutPath", "playmusic", Value(ValueMap{{Value("file"), Value("a.mid")}}),
     Reply::Kind::Success, Value("success"), "", ""},
    {"PlayPathKeyOfAnotherKind", "playmusic", Value(ValueMap{{Value(sonvaro::channel::ValueBytes{'p', 'a', 't', 'h'}), Value("a.mid")}}),
     Reply::Kind::Success, Value("success"), "", ""},
    {"PlayPathNotText", "playmusic", Value(ValueMap{{Value("path"), Value(std::int32_t{7})}}),
     Reply::Kind::Error, Value(), "playmusic", ""},
    {"CurrentPath", "curpath", Value(), Reply::Kind::Success, Value("C:\\music"), "", ""},
    {"CommandLine", "main_args", Value(), Reply::Kind::Success, Value("\"host.exe\" --flag"), "", ""},
    {"Guid", "guid", Value(), Reply::Kind::Success, Value("0123ABCD-4567-89ab-CDEF-0123456789AB"), "", ""},
    {"RenderUnsupported", "playmusic", Value(ValueMap{{Value("path"), Value("a.mid")}, {Value("wav"), Value("a.wav")}}),
     Reply::Kind::Error, Value(), "playmusic", "this player cannot render to WAV"},
    {"PlayStateUnknown", "playstate", Value(), Reply::Kind::NotImplemented, Value(), "", ""},
    {"UnknownMethod", "stop", Value(), Reply::Kind::NotImplemented, Value(), "", ""},
    {"NameDiffersInCase", "PlayMusic", PathMap("a.mid"), Reply::Kind::NotImplemented, Value(), "", ""},
    {"EmptyName", "", Value(), Reply::Kind::NotImplemented, Value(), "", ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, ProtocolRows, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerMethodHandlerTest, PlaysThePathExactlyAsReceived) {
    const std::string path = "C:/Users/\xe5\xbc\xa0 \xe4\xb8\x89/cache dir/output.mid";
    Call("playmusic", PathMap(path));
    EXPECT_EQ(platform.played, std::vector<std::string>{path});
}

TEST_F(PlayerMethodHandlerTest, RefusedArgumentsPlayNothing) {
    Call("playmusic", Value());
    Call("playmusic", Value(ValueMap{{Value("file"), Value("a.mid")}}));
    Call("playmusic", Value(ValueMap{{Value("path"), Value(true)}}));
    EXPECT_TRUE(platform.played.empty());
}

TEST_F(PlayerMethodHandlerTest, PlatformFailuresBecomeErrorReplies) {
    platform.playFailure = "MCI error 275: file not found";
    auto played = Call("playmusic", PathMap("C:/missing.mid"));
    EXPECT_EQ(played->kind, Reply::Kind::Error);
    EXPECT_EQ(played->code, "playmusic");
    EXPECT_EQ(played->message, "MCI error 275: file not found");

    platform.currentPath.reset();
    auto path = Call("curpath");
    EXPECT_EQ(path->kind, Reply::Kind::Error);
    EXPECT_EQ(path->code, "curpath");

    platform.guid.reset();
    auto guid = Call("guid");
    EXPECT_EQ(guid->kind, Reply::Kind::Error);
    EXPECT_EQ(guid->code, "guid");

    platform.throwOnPlay = true;
    auto thrown = Call("playmusic", PathMap("C:/a.mid"));
    EXPECT_EQ(thrown->count, 1);
    EXPECT_EQ(thrown->kind, Reply::Kind::Error);
    EXPECT_EQ(thrown->code, "playmusic");
}

// A player that renders and can tell whether it is playing, as the Linux one does.
class CapablePlatform : public RecordingPlatform {
public:
    std::vector<std::pair<std::string, std::string>> rendered;
    std::vector<std::chrono::milliseconds> waits;
    bool playing = true;

    std::optional<std::string> RenderToWav(const std::string& midi, const std::string& wav) override {
        rendered.emplace_back(midi, wav);
        return std::nullopt;
    }
    std::optional<bool> WaitWhilePlaying(std::chrono::milliseconds limit) override {
        waits.push_back(limit);
        return playing;
    }
};

TEST_F(PlayerMethodHandlerTest, RenderAndPlayStateReachAPlayerThatHasThem) {
    CapablePlatform capable;
    auto call = [&capable](const std::string& method, Value arguments) {
        auto reply = std::make_shared<Reply>();
        HandleMethodCall(capable, MethodCall(method, std::move(arguments)), RecordInto(reply));
        return reply;
    };
    auto render = call("playmusic", Value(ValueMap{{Value("path"), Value("a.mid")}, {Value("wav"), Value("a.wav")}}));
    EXPECT_EQ(render->value, Value("success"));
    EXPECT_EQ(capable.rendered, (std::vector<std::pair<std::string, std::string>>{{"a.mid", "a.wav"}}));
    EXPECT_TRUE(capable.played.empty()) << "rendering is instead of playing";
    EXPECT_EQ(call("playmusic", Value(ValueMap{{Value("wav"), Value("a.wav")}}))->code, "playmusic");
    EXPECT_EQ(call("playmusic", Value(ValueMap{{Value("path"), Value("a.mid")}, {Value("wav"), Value(true)}}))->code,
              "playmusic");
    EXPECT_EQ(capable.rendered.size(), 1u);

    EXPECT_EQ(call("playstate", Value())->value, Value("playing"));
    capable.playing = false;
    EXPECT_EQ(call("playstate", Value(ValueMap{{Value("wait"), Value(std::int32_t{50})}}))->value, Value("stopped"));
    call("playstate", Value(ValueMap{{Value("wait"), Value(std::int32_t{-5})}}));
    call("playstate", Value(ValueMap{{Value("wait"), Value(std::int64_t{1} << 40)}}));
    using std::chrono::milliseconds;
    EXPECT_EQ(capable.waits, (std::vector<milliseconds>{milliseconds(0), milliseconds(50), milliseconds(0),
                                                        milliseconds(10 * 60 * 1000)}));
    auto badWait = call("playstate", Value(ValueMap{{Value("wait"), Value("long")}}));
    EXPECT_EQ(badWait->kind, Reply::Kind::Error);
    EXPECT_EQ(badWait->code, "playstate");
    EXPECT_EQ(capable.waits.size(), 4u);
}

TEST_F(PlayerMethodHandlerTest, PrintWaitsForTheWindowAndOnlyTheLastIsAnswered) {
    auto first = Call("print");
    auto second = Call("print");
    EXPECT_EQ(first->count, 0);
    EXPECT_EQ(second->count, 0);
    ASSERT_TRUE(HasPendingPrint());

    AnswerPendingPrint();
    EXPECT_EQ(first->count, 0);  // replaced and dropped unanswered
    EXPECT_EQ(second->count, 1);
    EXPECT_EQ(second->value, Value("MyWndProc .........."));
    EXPECT_FALSE(HasPendingPrint());

    AnswerPendingPrint();  // an empty slot answers nothing
    EXPECT_EQ(second->count, 1);
}

TEST_F(PlayerMethodHandlerTest, TracesEveryCallBeforeAnything) {
    ::testing::internal::CaptureStdout();
    Call("getPlatformVersion");
    Call("nothing");
    Call("playmusic", Value());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "HandleMethodCall\ngetPlatformVersion\nHandleMethodCall\nHandleMethodCall\n");
}

}  // namespace
}  // namespace lyrabox_plugin
