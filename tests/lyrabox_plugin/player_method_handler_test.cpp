// The protocol of the channel "lyrabox_plugin", against a recording platform: which method does
// what, which argument shapes are refused, and what each platform outcome turns into.
#include "lyrabox_plugin/player_method_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "channel/standard_method_codec.h"
#include "lyrabox_plugin/player_client.h"
#include "recorded_reply.h"

namespace sonvaro::lyrabox_plugin {
namespace {

using sonvaro::channel::MethodCall;
using sonvaro::channel::Value;
using sonvaro::channel::ValueList;
using sonvaro::channel::ValueMap;
using sonvaro::channel::testing::RecordInto;
using sonvaro::channel::testing::Reply;

// Stands in for a real player: each control call is noted down and answered from the public
// fields, which a test sets beforehand to choose the outcome. It does not override `StartRender`;
// the RenderUnsupported row expects a request with a `wav` key to be refused on such a platform.
class RecordingPlatform : public PlayerPlatform {
public:
    std::vector<std::string> played;
    // Filled together with `played`, so the same index in both lists belongs to the same call.
    std::vector<PlayOptions> playOptions;
    std::vector<std::string> calls;             // Stop, SetSpeed, SetLoop, Pause, Resume and Seek, in order
    std::optional<PlayFailure> controlFailure;  // what Pause, Resume and Seek answer
    PlayerPosition position;
    // Empty means that the play succeeds. A failing play is still recorded, since `Play` notes its
    // arguments before it returns this.
    std::optional<PlayFailure> playFailure;
    // Tests reset this one and `guid` to empty to make the platform query fail, which the handler
    // has to turn into an error reply.
    std::optional<std::string> currentPath = std::string("C:\\music");
    std::optional<std::string> guid = std::string("0123ABCD-4567-89ab-CDEF-0123456789AB");
    bool throwOnPlay = false;

    std::string PlatformVersion() override { return "Windows 7"; }
    std::optional<PlayFailure> Play(const std::string& path, const PlayOptions& options) override {
        // Thrown before anything is recorded and ahead of `playFailure`, so a play that throws
        // leaves no entry in `played`.
        if (throwOnPlay) throw std::runtime_error("device lost");
        played.push_back(path);
        playOptions.push_back(options);
        return playFailure;
    }
    void Stop() override { calls.push_back("stop"); }
    PlayerPosition Position() override { return position; }
    // Never refuses a speed itself, so an error reply to `setspeed` in these tests comes from the
    // handler's own range check, and a "speed" entry in `calls` proves that the value passed it.
    std::optional<std::string> SetSpeed(int percent) override {
        calls.push_back("speed " + std::to_string(percent));
        return std::nullopt;
    }
    void SetLoop(bool loop) override { calls.push_back(loop ? "loop on" : "loop off"); }
    std::optional<PlayFailure> Pause() override {
        calls.push_back("pause");
        return controlFailure;
    }
    std::optional<PlayFailure> Resume() override {
        calls.push_back("resume");
        return controlFailure;
    }
    std::optional<PlayFailure> Seek(std::int64_t tick) override {
        calls.push_back("seek " + std::to_string(tick));
        return controlFailure;
    }
    std::optional<std::string> CurrentPath() override { return currentPath; }
    std::string CommandLine() override { return "\"host.exe\" --flag"; }
    std::optional<std::string> CreateGuidText() override { return guid; }
};

Value PathMap(std::string path) { return Value(ValueMap{{Value("path"), Value(std::move(path))}}); }

class PlayerMethodHandlerTest : public ::testing::Test {
protected:
    // Sends one call to the handler with the fixture's platform and returns the recorder of its
    // reply. The recorder is shared with the result object because a reply may come after this
    // returns, as with `print`; until then its `count` is 0.
    std::shared_ptr<Reply> Call(const std::string& method, Value arguments = Value()) {
        auto reply = std::make_shared<Reply>();
        HandleMethodCall(platform, MethodCall(method, std::move(arguments)), RecordInto(reply));
        return reply;
    }
    // The slot is reached through free functions and not through the fixture, so a print left
    // waiting by one test would still be pending in the next.
    void TearDown() override {
        while (HasPendingPrint()) AnswerPendingPrint();  // leave the process-wide slot empty
    }
    RecordingPlatform platform;
};

// One call and the reply expected for it. `value` is compared only for a success and `code` only
// for an error; an empty `message` means that the text of the error is not checked.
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

// Adding the parameter interface to the fixture gives the table rows the same `Call`, platform and
// cleanup that the TEST_F cases use.
class ProtocolRows : public PlayerMethodHandlerTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ProtocolRows, AnswersAsTheProtocolSays) {
    const Row& row = GetParam();
    auto reply = Call(row.method, row.arguments);
    // Exactly one reply is part of the protocol: 0 would leave the caller waiting, and 2 would
    // mean that a call was answered again after it was done.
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
        // Holds for each error row of the table: refused arguments carry a code and a message but
        // no reason. Details appear only when the player itself gives a reason, as other tests
        // below show.
        EXPECT_FALSE(reply->hasDetails);
    }
}

// For `playmusic`, anything but a map counts as a null argument, while a map without a text key
// "path" is answered with success and plays nothing. The key's kind matters: the bytes p, a, t, h
// are not the text "path". Without a path the other keys are not even checked, so speed 9999
// passes there, whereas next to a path 24 is refused. The rows around the speed limit use 400,
// accepted, and 401, refused. A passage from 800 to 800 is refused too, because it would be empty.
const Row kRows[] = {
    {"PlatformVersion", "getPlatformVersion", Value(), Reply::Kind::Success, Value("Windows 7"), "", ""},
    {"Play", "playmusic", PathMap("C:/cache/output.mid"), Reply::Kind::Success, Value("success"), "", ""},
    {"PlayNullArgument", "playmusic", Value(), Reply::Kind::Error, Value(), "playmusic", "arguments is null"},
    {"PlayTextArgument", "playmusic", Value("C:/a.mid"), Reply::Kind::Error, Value(), "playmusic",
     "arguments is null"},
    {"PlayListArgument", "playmusic", Value(ValueList{Value("C:/a.mid")}), Reply::Kind::Error, Value(),
     "playmusic", "arguments is null"},
    {"PlayMapWithoutPath", "playmusic", Value(ValueMap{{Value("file"), Value("a.mid")}}),
     Reply::Kind::Success, Value("success"), "", ""},
    {"PlayPathKeyOfAnotherKind", "playmusic",
     Value(ValueMap{{Value(sonvaro::channel::ValueBytes{'p', 'a', 't', 'h'}), Value("a.mid")}}),
     Reply::Kind::Success, Value("success"), "", ""},
    {"PlayPathNotText", "playmusic", Value(ValueMap{{Value("path"), Value(std::int32_t{7})}}),
     Reply::Kind::Error, Value(), "playmusic", ""},
    {"CurrentPath", "curpath", Value(), Reply::Kind::Success, Value("C:\\music"), "", ""},
    {"CommandLine", "main_args", Value(), Reply::Kind::Success, Value("\"host.exe\" --flag"), "", ""},
    {"Guid", "guid", Value(), Reply::Kind::Success, Value("0123ABCD-4567-89ab-CDEF-0123456789AB"), "", ""},
    {"RenderUnsupported", "playmusic",
     Value(ValueMap{{Value("path"), Value("a.mid")}, {Value("wav"), Value("a.wav")}}), Reply::Kind::Error,
     Value(), "playmusic", "this player cannot render to WAV"},
    {"PlayMapWithOnlyOtherKeys", "playmusic",
     Value(ValueMap{{Value("wav"), Value("a.wav")},
                    {Value("speed"), Value(std::int32_t{9999})},
                    {Value("loop"), Value("x")}}),
     Reply::Kind::Success, Value("success"), "", ""},
    {"PlaySpeedTooLow", "playmusic",
     Value(ValueMap{{Value("path"), Value("a.mid")}, {Value("speed"), Value(std::int32_t{24})}}),
     Reply::Kind::Error, Value(), "playmusic", "speed must be a whole percent from 25 to 400"},
    {"PlaySpeedNotANumber", "playmusic",
     Value(ValueMap{{Value("path"), Value("a.mid")}, {Value("speed"), Value(1.5)}}), Reply::Kind::Error,
     Value(), "playmusic", "speed must be a whole percent from 25 to 400"},
    {"PlayStartTickNegative", "playmusic",
     Value(ValueMap{{Value("path"), Value("a.mid")}, {Value("startTick"), Value(std::int64_t{-1})}}),
     Reply::Kind::Error, Value(), "playmusic", "startTick must be a whole number of ticks, 0 or more"},
    {"PlayLoopNotBool", "playmusic",
     Value(ValueMap{{Value("path"), Value("a.mid")}, {Value("loop"), Value(std::int32_t{1})}}),
     Reply::Kind::Error, Value(), "playmusic", "loop must be true or false"},
    {"PlayStateIdle", "playstate", Value(), Reply::Kind::Success, Value("stopped"), "", ""},
    {"PlayStateWaitIsNoLongerAWait", "playstate",
     Value(ValueMap{{Value("wait"), Value(std::int32_t{600000})}}), Reply::Kind::Success, Value("stopped"),
     "", ""},
    {"Stop", "stop", Value(), Reply::Kind::Success, Value("success"), "", ""},
    {"PositionIdle", "position", Value(), Reply::Kind::Success,
     Value(ValueMap{{Value("state"), Value("stopped")},
                    {Value("tick"), Value(std::int64_t{0})},
                    {Value("endTick"), Value(std::int64_t{0})},
                    {Value("speed"), Value(std::int32_t{100})},
                    {Value("loop"), Value(false)}}),
     "", ""},
    {"SetSpeed", "setspeed", Value(ValueMap{{Value("speed"), Value(std::int32_t{400})}}),
     Reply::Kind::Success, Value("success"), "", ""},
    {"SetSpeedTooHigh", "setspeed", Value(ValueMap{{Value("speed"), Value(std::int32_t{401})}}),
     Reply::Kind::Error, Value(), "setspeed", "speed must be a whole percent from 25 to 400"},
    {"SetSpeedWithoutSpeed", "setspeed", Value(), Reply::Kind::Error, Value(), "setspeed", ""},
    {"SetLoop", "setloop", Value(ValueMap{{Value("loop"), Value(true)}}), Reply::Kind::Success,
     Value("success"), "", ""},
    {"SetLoopNotBool", "setloop", Value(ValueMap{{Value("loop"), Value("yes")}}), Reply::Kind::Error, Value(),
     "setloop", "loop must be true or false"},
    {"Pause", "pause", Value(), Reply::Kind::Success, Value("success"), "", ""},
    {"Resume", "resume", Value(), Reply::Kind::Success, Value("success"), "", ""},
    {"Seek", "seek", Value(ValueMap{{Value("tick"), Value(std::int64_t{3200})}}), Reply::Kind::Success,
     Value("success"), "", ""},
    {"SeekWithoutTick", "seek", Value(), Reply::Kind::Error, Value(), "seek",
     "tick must be a whole number of ticks, 0 or more"},
    {"SeekNegative", "seek", Value(ValueMap{{Value("tick"), Value(std::int32_t{-1})}}), Reply::Kind::Error,
     Value(), "seek", "tick must be a whole number of ticks, 0 or more"},
    {"PlayPassage", "playmusic",
     Value(ValueMap{{Value("path"), Value("a.mid")},
                    {Value("fromTick"), Value(std::int32_t{800})},
                    {Value("toTick"), Value(std::int64_t{2000})}}),
     Reply::Kind::Success, Value("success"), "", ""},
    {"PlayPassageBackwards", "playmusic",
     Value(ValueMap{{Value("path"), Value("a.mid")},
                    {Value("fromTick"), Value(std::int32_t{800})},
                    {Value("toTick"), Value(std::int32_t{800})}}),
     Reply::Kind::Error, Value(), "playmusic", "fromTick must come before toTick"},
    {"PlayPassageEndNotANumber", "playmusic",
     Value(ValueMap{{Value("path"), Value("a.mid")}, {Value("toTick"), Value("end")}}), Reply::Kind::Error,
     Value(), "playmusic", "toTick must be a whole number of ticks, 0 or more"},
    {"UnknownMethod", "rewind", Value(), Reply::Kind::NotImplemented, Value(), "", ""},
    {"NameDiffersInCase", "PlayMusic", PathMap("a.mid"), Reply::Kind::NotImplemented, Value(), "", ""},
    {"EmptyName", "", Value(), Reply::Kind::NotImplemented, Value(), "", ""},
};

// GoogleTest builds the test names from these strings, so each `name` must be unique and made of
// letters, digits and underscores only. That is why the rows are named without spaces.
INSTANTIATE_TEST_SUITE_P(Rows, ProtocolRows, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerMethodHandlerTest, PracticeControlsReachThePlatform) {
    Call("playmusic", Value(ValueMap{{Value("path"), Value("a.mid")},
                                     {Value("startTick"), Value(std::int32_t{1600})},
                                     {Value("fromTick"), Value(std::int32_t{800})},
                                     {Value("toTick"), Value(std::int32_t{2400})},
                                     {Value("loop"), Value(true)}}));
    // Checked with ASSERT because the lines below index the first entry.
    ASSERT_EQ(platform.playOptions.size(), 1u);
    EXPECT_EQ(platform.playOptions[0].startTick, 1600);
    EXPECT_EQ(platform.playOptions[0].fromTick, 800);
    EXPECT_EQ(platform.playOptions[0].toTick, 2400);
    EXPECT_EQ(platform.playOptions[0].loop, true);
    Call("pause");
    Call("seek", Value(ValueMap{{Value("tick"), Value(std::int32_t{400})}}));
    Call("resume");
    // Comparing the whole list proves the order as well as the calls, and that `playmusic` with a
    // loop option did not go through `SetLoop`: the option travels in `PlayOptions` alone.
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"pause", "seek 400", "resume"}));

    platform.position.state = PlayerPosition::State::Paused;
    // The pointers lead into the reply that `Call` returns; that temporary lives until the end of
    // the full expression, so the chain has to stay in one statement. `at` throws if the key is
    // absent.
    EXPECT_EQ(*Call("position")->value.GetIfMap()->at(Value("state")).GetIfString(), "paused");
    EXPECT_EQ(Call("playstate")->value, Value("stopped")) << "a paused melody does not sound";

    // The player's refusal and its word reach the caller, code and message as before.
    platform.controlFailure = PlayFailure("nothing is playing", reason::kNotPlaying);
    // The same arguments serve all three methods. Only `seek` needs the tick, and 0 is a valid
    // one, so the error that comes back is the platform's and not an argument check.
    for (const char* method : {"pause", "resume", "seek"}) {
        auto reply = Call(method, Value(ValueMap{{Value("tick"), Value(std::int32_t{0})}}));
        EXPECT_EQ(reply->kind, Reply::Kind::Error) << method;
        EXPECT_EQ(reply->code, method);
        EXPECT_EQ(reply->message, "nothing is playing");
        // For an error reply the recorder keeps the details in `value`, the field that holds the
        // result of a success.
        EXPECT_EQ(ReasonIn(&reply->value), "not-playing") << method;
    }
}

TEST_F(PlayerMethodHandlerTest, PlaysThePathExactlyAsReceived) {
    // Spaces, non-ASCII UTF-8 bytes and forward slashes must come through byte for byte; the
    // handler neither converts the encoding nor turns the slashes round.
    const std::string path = "C:/Users/\xe5\xbc\xa0 \xe4\xb8\x89/cache dir/output.mid";
    Call("playmusic", PathMap(path));
    EXPECT_EQ(platform.played, std::vector<std::string>{path});
}

// Looks at the platform's side of calls whose replies differ: the null argument and the path that
// is not text are errors, while the map without "path" is answered with success. In none of the
// three may `Play` be reached.
TEST_F(PlayerMethodHandlerTest, RefusedArgumentsPlayNothing) {
    Call("playmusic", Value());
    Call("playmusic", Value(ValueMap{{Value("file"), Value("a.mid")}}));
    Call("playmusic", Value(ValueMap{{Value("path"), Value(true)}}));
    EXPECT_TRUE(platform.played.empty());
}

TEST_F(PlayerMethodHandlerTest, PlatformFailuresBecomeErrorReplies) {
    // A plain string converts to a `PlayFailure` that carries no reason, which is why the reply
    // below has no details.
    platform.playFailure = "MCI error 275: file not found";
    auto played = Call("playmusic", PathMap("C:/missing.mid"));
    EXPECT_EQ(played->kind, Reply::Kind::Error);
    EXPECT_EQ(played->code, "playmusic");
    EXPECT_EQ(played->message, "MCI error 275: file not found");
    EXPECT_FALSE(played->hasDetails) << "no reason given, no details";

    // The reason, when the player gives one, travels as the details; code and message stay.
    platform.playFailure =
        PlayFailure("cannot read \"/a.mid\": No such file or directory", reason::kMissingFile);
    auto missing = Call("playmusic", PathMap("/a.mid"));
    EXPECT_EQ(missing->kind, Reply::Kind::Error);
    EXPECT_EQ(missing->code, "playmusic");
    EXPECT_EQ(missing->message, "cannot read \"/a.mid\": No such file or directory");
    EXPECT_TRUE(missing->hasDetails);
    // The details are a map with the single key "reason", so a caller can act on the word without
    // parsing the message.
    EXPECT_EQ(missing->value, Value(ValueMap{{Value("reason"), Value("missing-file")}}));

    platform.currentPath.reset();
    auto path = Call("curpath");
    EXPECT_EQ(path->kind, Reply::Kind::Error);
    EXPECT_EQ(path->code, "curpath");

    platform.guid.reset();
    auto guid = Call("guid");
    EXPECT_EQ(guid->kind, Reply::Kind::Error);
    EXPECT_EQ(guid->code, "guid");

    // `playFailure` is still set from above, but `Play` throws before it gets to that field.
    platform.throwOnPlay = true;
    auto thrown = Call("playmusic", PathMap("C:/a.mid"));
    // An exception from the platform has to end in one error reply under the method's name; it
    // must neither escape from the handler nor leave the call unanswered.
    EXPECT_EQ(thrown->count, 1);
    EXPECT_EQ(thrown->kind, Reply::Kind::Error);
    EXPECT_EQ(thrown->code, "playmusic");
}

TEST_F(PlayerMethodHandlerTest, PlayOptionsReachThePlayerAndRefusedOnesPlayNothing) {
    Call("playmusic", PathMap("a.mid"));
    // Start tick and speed are sent in different integer widths on purpose: the codec may deliver
    // a whole number as 32 or 64 bits, and both have to be accepted.
    Call("playmusic", Value(ValueMap{{Value("path"), Value("b.mid")},
                                     {Value("startTick"), Value(std::int32_t{1200})},
                                     {Value("speed"), Value(std::int64_t{50})},
                                     {Value("loop"), Value(true)}}));
    Call("playmusic",
         Value(ValueMap{{Value("path"), Value("c.mid")}, {Value("speed"), Value(std::int32_t{401})}}));
    // The third call is missing because speed 401 is refused before `Play` is reached. ASSERT also
    // guards the indexing of the two entries below.
    ASSERT_EQ(platform.played, (std::vector<std::string>{"a.mid", "b.mid"}));
    EXPECT_EQ(platform.playOptions[0].startTick, 0);
    EXPECT_FALSE(platform.playOptions[0].speedPercent.has_value()) << "no key: the player's current speed";
    EXPECT_FALSE(platform.playOptions[0].loop.has_value());
    EXPECT_EQ(platform.playOptions[1].startTick, 1200);
    EXPECT_EQ(platform.playOptions[1].speedPercent, 50);
    EXPECT_EQ(platform.playOptions[1].loop, true);

    // 25 is the lowest speed accepted, so it shows up in `calls`; the 0 sent next is refused by
    // the handler and leaves no entry there.
    Call("setspeed", Value(ValueMap{{Value("speed"), Value(std::int32_t{25})}}));
    Call("setspeed", Value(ValueMap{{Value("speed"), Value(std::int32_t{0})}}));
    Call("setloop", Value(ValueMap{{Value("loop"), Value(false)}}));
    Call("stop");
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"speed 25", "loop off", "stop"}));
}

TEST_F(PlayerMethodHandlerTest, PositionAndPlayStateTellWhatThePlayerReports) {
    // The fields in order are state, tick, end tick, speed in percent and loop. None has its
    // default value, so a field that the handler dropped or mixed up would show in the comparison.
    platform.position = {PlayerPosition::State::Playing, 2400, 20000, 200, true};
    auto position = Call("position");
    EXPECT_EQ(position->value, Value(ValueMap{{Value("state"), Value("playing")},
                                              {Value("tick"), Value(std::int64_t{2400})},
                                              {Value("endTick"), Value(std::int64_t{20000})},
                                              {Value("speed"), Value(std::int32_t{200})},
                                              {Value("loop"), Value(true)}}));
    EXPECT_EQ(Call("playstate")->value, Value("playing"));
    // Only the state changes. `position` names it as it is, while `playstate` knows only whether
    // something sounds, so rendering, like paused, comes out as "stopped".
    platform.position.state = PlayerPosition::State::Rendering;
    EXPECT_EQ(Call("position")->value.GetIfMap()->at(Value("state")), Value("rendering"));
    EXPECT_EQ(Call("playstate")->value, Value("stopped")) << "a render sounds nowhere";
}

// A player that renders on its own thread, as the Linux one does: the reply comes when it ends.
class RenderingPlatform : public RecordingPlatform {
public:
    std::vector<RenderRequest> requests;
    // Holds the completion of the latest request only; a second render started before the first is
    // finished would overwrite it, and the first reply would never come.
    RenderDone pending;
    void StartRender(const RenderRequest& request, RenderDone done) override {
        requests.push_back(request);
        // Keeps the callback without calling it. The reply stays open until the test invokes
        // `pending`, which plays the part of the render thread finishing.
        pending = std::move(done);
    }
};

TEST_F(PlayerMethodHandlerTest, ARenderIsAnsweredWhenItEndsWithItsOutcome) {
    RenderingPlatform renderer;
    // Does what the fixture's `Call` does, but against the local `renderer`, since the fixture's
    // own platform does not take renders.
    auto call = [&renderer](Value arguments) {
        auto reply = std::make_shared<Reply>();
        HandleMethodCall(renderer, MethodCall("playmusic", std::move(arguments)), RecordInto(reply));
        return reply;
    };
    const auto request = [](const char* wav) {
        return Value(ValueMap{{Value("path"), Value("a.mid")},
                              {Value("wav"), Value(wav)},
                              {Value("speed"), Value(std::int32_t{200})},
                              {Value("startTick"), Value(std::int32_t{800})}});
    };
    // The callback takes an empty optional for success, otherwise a failure with its own code.
    // That code reaches the caller unchanged, so a stopped render is answered as "cancelled" and
    // not under the method's name "playmusic".
    struct {
        std::optional<PlayerFailure> outcome;
        Reply::Kind kind;
        std::string code;
    } rows[] = {
        {std::nullopt, Reply::Kind::Success, ""},
        {PlayerFailure{"playmusic", "disk full"}, Reply::Kind::Error, "playmusic"},
        {PlayerFailure{"cancelled", "the rendering was stopped"}, Reply::Kind::Error, "cancelled"},
    };
    for (const auto& row : rows) {
        auto reply = call(request("a.wav"));
        EXPECT_EQ(reply->count, 0) << "answered before the render ended";
        ASSERT_TRUE(renderer.pending);
        // Taking the callback out leaves `pending` empty, so the ASSERT above can pass in the next
        // round only if that round's call stored a new one.
        std::exchange(renderer.pending, nullptr)(row.outcome);
        EXPECT_EQ(reply->count, 1);
        EXPECT_EQ(reply->kind, row.kind) << *reply;
        EXPECT_EQ(reply->code, row.code);
    }
    ASSERT_EQ(renderer.requests.size(), 3u);
    EXPECT_EQ(renderer.requests[0].midiPath, "a.mid");
    EXPECT_EQ(renderer.requests[0].wavPath, "a.wav");
    EXPECT_EQ(renderer.requests[0].speedPercent, 200);
    EXPECT_EQ(renderer.requests[0].startTick, 800);
    // A `wav` key diverts the whole call to `StartRender`, so `Play` must not have run for any of
    // the three requests.
    EXPECT_TRUE(renderer.played.empty()) << "rendering is instead of playing";

    // A `wav` value that is not text is refused while the arguments are read; the count below
    // stays at 3 because no request is made for it.
    EXPECT_EQ(call(Value(ValueMap{{Value("path"), Value("a.mid")}, {Value("wav"), Value(true)}}))->code,
              "playmusic");
    EXPECT_EQ(renderer.requests.size(), 3u);
}

// `print` is not answered by the handler but kept in a slot that holds a single reply, and
// `AnswerPendingPrint` answers and empties it. A second `print` takes the place of the first,
// whose caller then hears nothing.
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
    Call("position");  // polled many times a second: no trace
    // Three "HandleMethodCall" lines stand for the first three calls, so an unknown method and a
    // refused argument are traced too; `position` adds none. The method's name follows only for
    // `getPlatformVersion`. Fetching the text also ends the capture.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "HandleMethodCall\ngetPlatformVersion\nHandleMethodCall\nHandleMethodCall\n");
}

// The one client against the one handler, through a real messenger and codec: what the client sends
// is what the handler reads, and what the handler answers is what the client reports.
class ClientMeetsHandler : public PlayerMethodHandlerTest {
protected:
    // The channel object is a temporary and gone after this statement; the handler stays
    // registered with the messenger, which is what the client's calls reach. The lambda's `this`
    // stays valid because the messenger is a member of the same fixture, and `platform`, in the
    // base class, is destroyed after it.
    ClientMeetsHandler() {
        sonvaro::channel::MethodChannel(&messenger, kChannelName,
                                        &sonvaro::channel::StandardMethodCodec::GetInstance())
            .SetMethodCallHandler(
                [this](const MethodCall& call, std::unique_ptr<sonvaro::channel::MethodResult> result) {
                    HandleMethodCall(platform, call, std::move(result));
                });
    }
    sonvaro::channel::Messenger messenger;  // delivers at once: every completion has run on return
    // Must be declared after `messenger`, whose address it is given: members are built in this
    // order and destroyed in reverse, so the client never outlasts the messenger.
    PlayerClient client{&messenger};
};

TEST_F(ClientMeetsHandler, OptionsPositionAndReasonsTravelBothWays) {
    std::vector<std::optional<PlayerFailure>> done;
    // Collects each completion in call order. As the messenger delivers at once, the index in
    // `done` is the number of the call: 0 and 1 are the two plays, 2 the failed play, 3 the speed
    // and 4 the stop.
    const auto record = [&done](std::optional<PlayerFailure> error) { done.push_back(std::move(error)); };
    client.playMusic("/a b.mid", PlayOptions{2400, 50, true}, record);
    client.playMusic("/c.mid", {}, record);
    ASSERT_EQ(platform.playOptions.size(), 2u);
    EXPECT_EQ(platform.played, (std::vector<std::string>{"/a b.mid", "/c.mid"}));
    EXPECT_EQ(platform.playOptions[0].startTick, 2400);
    EXPECT_EQ(platform.playOptions[0].speedPercent, 50);
    EXPECT_EQ(platform.playOptions[0].loop, true);
    EXPECT_EQ(platform.playOptions[1].startTick, 0);
    EXPECT_EQ(platform.playOptions[1].speedPercent, std::nullopt);  // the player's current speed stands
    EXPECT_EQ(platform.playOptions[1].loop, std::nullopt);

    platform.playFailure = PlayFailure("cannot read \"/d.mid\"", reason::kUnreadableFile);
    client.playMusic("/d.mid", {}, record);
    // The client sends 10 without checking it, so the range of 25 to 400 is enforced in one place,
    // the handler.
    client.setSpeed(10, record);  // out of range: the handler's error
    client.stop(record);
    ASSERT_EQ(done.size(), 5u);
    // An empty optional reports success, so this one line covers both plays and the stop.
    EXPECT_FALSE(done[0] || done[1] || done[4]);
    ASSERT_TRUE(done[2]);
    EXPECT_EQ(done[2]->code, "playmusic");
    EXPECT_EQ(done[2]->message, "cannot read \"/d.mid\"");
    EXPECT_EQ(done[2]->reason, "unreadable-file");
    ASSERT_TRUE(done[3]);
    EXPECT_EQ(done[3]->code, "setspeed");
    // An error reply without details reaches the client as an empty reason, not as a missing one.
    EXPECT_EQ(done[3]->reason, "");
    // Only the stop is listed: speed 10 was turned down before the platform's `SetSpeed`.
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"stop"}));

    // Both ticks exceed a signed 32-bit integer, whose maximum is 2147483647, so a narrowing
    // anywhere on the way from platform to client would change them.
    platform.position =
        PlayerPosition{PlayerPosition::State::Rendering, 4'000'000'000LL, 5'000'000'000LL, 200, true};
    std::optional<PlayerPosition> seen;
    client.position(
        [&seen](std::optional<PlayerPosition> position, std::optional<PlayerFailure>) { seen = position; });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->state, PlayerPosition::State::Rendering);
    EXPECT_EQ(seen->tick, 4'000'000'000LL);
    EXPECT_EQ(seen->endTick, 5'000'000'000LL);
    EXPECT_EQ(seen->speedPercent, 200);
    EXPECT_TRUE(seen->loop);
}

TEST_F(ClientMeetsHandler, EveryCallCompletesOnceWhenNothingAnswers) {
    std::vector<std::string> codes;
    // Without a messenger nothing can be sent, yet the callback still runs, with a code of its
    // own. Callers can therefore rely on the completion and need no check beforehand.
    PlayerClient(nullptr).stop(
        [&codes](std::optional<PlayerFailure> error) { codes.push_back(error ? error->code : "ok"); });
    // A messenger on which no handler was registered: the message can be sent but nobody answers
    // it, which the client reports as "channel-unavailable".
    sonvaro::channel::Messenger empty;
    PlayerClient(&empty).playMusic("/a.mid", {}, [&codes](std::optional<PlayerFailure> error) {
        codes.push_back(error ? error->code : "ok");
    });
    PlayerClient(&empty).position(
        [&codes](std::optional<PlayerPosition> position, std::optional<PlayerFailure> error) {
            // Exactly one of the two arguments is expected to be set, so the error is read only
            // when there is no position.
            codes.push_back(position ? "position" : error->code);
        });
    // Three entries for three calls: a completion that was skipped or ran twice would change the
    // length of the list.
    EXPECT_EQ(codes,
              (std::vector<std::string>{"no-messenger", "channel-unavailable", "channel-unavailable"}));
}

// A player with a thread of its own: its calls wait in `works` until the test runs them, and their
// answers in `answers` until the test delivers them on "the host's thread".
class ThreadedPlatform : public RecordingPlatform {
public:
    std::vector<std::function<void()>> works;
    std::vector<std::function<void()>> answers;
    // Queues the work instead of running it, so the test decides when the player's thread gets its
    // turn and can look at the state before and after.
    void RunPlayerCall(std::function<void()> work) override { works.push_back(std::move(work)); }
    void AnswerOnHostThread(std::function<void()> answer) override { answers.push_back(std::move(answer)); }
    // Takes the tasks out before running them. A task may then add to the same queue without
    // upsetting the loop; what it adds waits for the next `RunAll`.
    static void RunAll(std::vector<std::function<void()>>& queue) {
        for (auto& task : std::exchange(queue, {})) task();
    }
};

// The player's calls are answered only once the player's thread has done them and the host's
// thread delivers the answer, in the order of the calls; the system queries, print and argument
// errors of no player call are answered at once.
TEST(PlayerThreadCalls, RunOnThePlayersThreadAndAnswerInOrder) {
    ThreadedPlatform platform;
    std::vector<std::string> order;
    // All calls write into the one `order` list rather than into a recorder each, because the
    // sequence of answers across calls is what matters here. A success adds the method's name, an
    // error adds the name and the code.
    const auto call = [&](const std::string& method, Value arguments = Value()) {
        HandleMethodCall(platform, MethodCall(method, std::move(arguments)),
                         std::make_unique<sonvaro::channel::MethodResultFunctions>(
                             [&order, method](const Value&) { order.push_back(method); },
                             [&order, method](const std::string& code, const std::string&, const Value*) {
                                 order.push_back(method + " error " + code);
                             },
                             [&order, method] { order.push_back(method + " not implemented"); }));
    };
    platform.controlFailure = PlayFailure("nothing is paused", reason::kNotPaused);
    call("playmusic", PathMap("/a.mid"));
    call("resume");
    call("getPlatformVersion");
    call("playmusic", PathMap("/b.mid"));
    call("position");
    call("stop");
    call("guid");
    // Only the two system queries have been answered, although other calls came before and between
    // them: they do not queue behind the player's work.
    EXPECT_EQ(order, (std::vector<std::string>{"getPlatformVersion", "guid"}));
    EXPECT_TRUE(platform.played.empty()) << "nothing is done on the host's thread";
    // The five are both plays, `resume`, `position` and `stop`. Even the mere query `position`
    // goes through the player's thread, so it reports the state after the calls made before it.
    ASSERT_EQ(platform.works.size(), 5u);

    // Running the work calls the platform and puts the answers into `answers`; nothing reaches the
    // callers until that second queue is run as well.
    ThreadedPlatform::RunAll(platform.works);
    EXPECT_EQ(platform.played, (std::vector<std::string>{"/a.mid", "/b.mid"})) << "the newest play last";
    EXPECT_EQ(order.size(), 2u) << "answers wait for the host's thread";
    ThreadedPlatform::RunAll(platform.answers);
    // The first two entries are the early ones, and the rest follow in the order of the calls.
    // "resume error resume" is the method, the word added by the callback and the code, which for
    // a player's refusal is the method's name again; the failure does not hold up the calls after
    // it.
    EXPECT_EQ(order, (std::vector<std::string>{"getPlatformVersion", "guid", "playmusic",
                                               "resume error resume", "playmusic", "position", "stop"}));
}

}  // namespace
}  // namespace sonvaro::lyrabox_plugin
