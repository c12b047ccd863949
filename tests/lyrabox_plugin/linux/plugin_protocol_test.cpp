// The plug-in library as the host meets it: lyrabox_plugin_plugin.so loaded by the real
// PluginLoader, every call sent over a real MethodChannel, FluidSynth's default audio output.
#include <fluidsynth.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "channel/plugin_loader.h"
#include "channel/plugin_registrar.h"
#include "channel/standard_method_codec.h"
#include "linux_test_support.h"
#include "recorded_reply.h"

namespace sonvaro::lyrabox_plugin {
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
using testing::MachineHasAudioOutput;
using testing::TempDir;

const std::filesystem::path kPlugin = std::filesystem::path(SONVARO_PLUGIN_DIR) / "lyrabox_plugin_plugin.so";

// Each test gets its own queue, messenger, registrar and channel, with the plug-in registered anew
// on them. The messenger hands its tasks to the queue and the test thread runs them through
// RunUntil, so a test decides when the host's loop turns.
class PluginProtocolTest : public ::testing::Test {
protected:
    void SetUp() override { PluginLoader::Load(kPlugin, "LyraboxPluginRegisterWithRegistrar", registrar); }

    // Sends the call and runs the host's loop until it is answered (a render: until it ends).
    std::shared_ptr<Reply> Call(const std::string& method, Value arguments = Value()) {
        // RunUntil's result is not passed on, so a caller checks the reply's kind or count before
        // it relies on the value.
        auto reply = Send(method, std::move(arguments));
        queue.RunUntil([&] { return reply->count > 0; });
        return reply;
    }
    // Sends the call and delivers it, without waiting for its answer.
    std::shared_ptr<Reply> Send(const std::string& method, Value arguments = Value()) {
        // The reply is shared because an answer may come long after Send has returned, as with a
        // render or a print.
        auto reply = std::make_shared<Reply>();
        channel.InvokeMethod(method, std::move(arguments), RecordInto(reply));
        // The condition is never met, so the zero time limit is what ends this run of the loop.
        queue.RunUntil([] { return false; }, std::chrono::milliseconds(0));
        return reply;
    }
    // Every use sends a new "position" call, so two entries read one after the other belong to
    // slightly different moments. A reply that is not a map, or a map without the key, gives a
    // null Value, which then simply compares unequal to the expected one.
    Value PositionEntry(const char* key) {
        auto reply = Call("position");
        const ValueMap* map = reply->value.GetIfMap();
        return map != nullptr && map->count(Value(key)) != 0 ? map->at(Value(key)) : Value();
    }
    static Value Map(std::initializer_list<std::pair<const char*, Value>> entries) {
        ValueMap map;
        for (const auto& [key, value] : entries) map.emplace(Value(key), value);
        return Value(std::move(map));
    }
    std::string Melody(const std::string& name, std::u16string_view score) {
        return testing::MakeMelody(dir, name, score).string();
    }

    // The order of these members matters. The messenger's callback posts to the queue, and the
    // registrar and the channel hold the messenger's address, so each is built after what it uses
    // and, as members are destroyed in reverse, goes before it.
    testing::TaskQueue queue;
    Messenger messenger{[this](std::function<void()> task) { queue.Post(std::move(task)); }};
    PluginRegistrar registrar{&messenger};
    MethodChannel channel{&messenger, "lyrabox_plugin", &StandardMethodCodec::GetInstance()};
    TempDir dir;
};

std::string KernelRelease() {
    utsname name{};
    return uname(&name) == 0 ? name.release : "";
}

// A path that does not fit the buffer, or a directory that cannot be read, gives an empty string.
std::string CurrentDirectory() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// One call and the answer expected to it. A null Value as arguments stands for a call without
// arguments, and the message is a part to be found in the error's text, so the empty default
// accepts any text.
struct Row {
    const char* name;
    std::string method;
    Value arguments;
    Reply::Kind kind;
    Value value;               // of a success; of an error, its details (none when null)
    std::string message = {};  // of an error
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace;
// without it a failing row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The details of an error reply that names why the file cannot be played.
Value Reason(const char* word) { return Value(ValueMap{{Value("reason"), Value(word)}}); }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one the fixture already has.
class ProtocolRows : public PluginProtocolTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ProtocolRows, AnswersAsTheProtocolSays) {
    const Row& row = GetParam();
    ::testing::internal::CaptureStdout();
    auto reply = Call(row.method, row.arguments);
    // The capture ends before the first check. The plug-in runs in this process, so what it prints
    // lands in the same standard output.
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the output begins with that line.
    EXPECT_EQ(out.rfind("HandleMethodCall\n", 0), 0u) << out;
    EXPECT_EQ(reply->count, 1) << *reply;
    EXPECT_EQ(reply->kind, row.kind) << *reply;
    if (row.kind == Reply::Kind::Success) {
        EXPECT_EQ(reply->value, row.value);
    }
    if (row.kind == Reply::Kind::Error) {
        EXPECT_EQ(reply->code, row.method == "playmusic" ? "playmusic" : row.method);
        EXPECT_NE(reply->message.find(row.message), std::string::npos) << reply->message;
        // A row with a null value demands an error without details, not merely one whose details
        // go unchecked.
        EXPECT_EQ(reply->hasDetails, row.value != Value()) << *reply;
        EXPECT_EQ(reply->value, row.value) << *reply;
    }
}

// Each row's name becomes part of a test name, so it must be unique and made of letters, digits
// and underscores. The rows also fix some less obvious answers: arguments that are a text or a
// list are reported like null ones, while a map without "path" is answered with success, even when
// it names a WAV file.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProtocolRows,
    ::testing::Values(
        Row{"platform_version", "getPlatformVersion", Value(), Reply::Kind::Success,
            Value("Linux " + KernelRelease())},
        Row{"current_path", "curpath", Value(), Reply::Kind::Success, Value(CurrentDirectory())},
        Row{"play_null", "playmusic", Value(), Reply::Kind::Error, Value(), "arguments is null"},
        Row{"play_text", "playmusic", Value("/tmp/a.mid"), Reply::Kind::Error, Value(), "arguments is null"},
        Row{"play_list", "playmusic", Value(ValueList{Value("path")}), Reply::Kind::Error, Value(),
            "arguments is null"},
        Row{"play_without_path", "playmusic", Value(ValueMap{{Value("file"), Value("/tmp/a.mid")}}),
            Reply::Kind::Success, Value("success")},
        Row{"play_missing_file", "playmusic", Value(ValueMap{{Value("path"), Value("/nonexistent/a.mid")}}),
            Reply::Kind::Error, Reason("missing-file"), "cannot read \"/nonexistent/a.mid\""},
        Row{"play_directory", "playmusic", Value(ValueMap{{Value("path"), Value("/")}}), Reply::Kind::Error,
            Reason("not-midi"), "is not a MIDI file"},
        Row{"render_without_path", "playmusic", Value(ValueMap{{Value("wav"), Value("/tmp/x.wav")}}),
            Reply::Kind::Success, Value("success")},
        Row{"render_wav_not_text", "playmusic",
            Value(ValueMap{{Value("path"), Value("/tmp/a.mid")}, {Value("wav"), Value(std::int32_t{1})}}),
            Reply::Kind::Error, Value(), "wav is not a text"},
        Row{"state_idle", "playstate", Value(), Reply::Kind::Success, Value("stopped")},
        Row{"state_idle_waiting", "playstate", Value(ValueMap{{Value("wait"), Value(std::int32_t{50})}}),
            Reply::Kind::Success, Value("stopped")},
        Row{"stop_idle", "stop", Value(), Reply::Kind::Success, Value("success")},
        Row{"speed_out_of_range", "setspeed", Value(ValueMap{{Value("speed"), Value(std::int32_t{500})}}),
            Reply::Kind::Error, Value(), "25 to 400"},
        Row{"case_matters", "PLAYMUSIC", Value(), Reply::Kind::NotImplemented, Value()},
        Row{"unknown", "rewind", Value(), Reply::Kind::NotImplemented, Value()}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_F(PluginProtocolTest, MainArgsShowsThisProcessesArguments) {
    auto reply = Call("main_args");
    ASSERT_EQ(reply->kind, Reply::Kind::Success) << *reply;
    const std::string* line = reply->value.GetIfString();
    ASSERT_NE(line, nullptr);
    EXPECT_NE(line->find("plugin_test"), std::string::npos) << *line;
    // CTest starts each test on its own, naming it with an argument.
    if (GTEST_FLAG_GET(filter) != "*") {
        EXPECT_NE(line->find("--gtest_filter="), std::string::npos) << *line;
    }
}

TEST_F(PluginProtocolTest, GuidsAreFreshRandomIdentifiersInTheirCases) {
    // The form of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, A or
    // B. The cases are part of the check: the third group is in lower case and the others in upper
    // case, so "4a1f" passes there and "4A1F" does not.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9a-f]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    ::testing::internal::CaptureStdout();
    auto first = Call("guid");
    auto second = Call("guid");
    // The capture is closed before the assertions, because a failing ASSERT returns from the test
    // and would leave standard output captured.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(first->kind, Reply::Kind::Success) << *first;
    ASSERT_EQ(second->kind, Reply::Kind::Success) << *second;
    const std::string a = *first->value.GetIfString();
    const std::string b = *second->value.GetIfString();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_NE(a, b);
    EXPECT_NE(out.find("guid: " + a + "\n"), std::string::npos) << out;
}

TEST_F(PluginProtocolTest, PrintIsAnsweredAtTheNextWindowEvent) {
    // Send is used because Call would wait for an answer that comes only with a window event. The
    // second print takes the place of the first, which stays unanswered.
    auto dropped = Send("print");
    auto answered = Send("print");
    EXPECT_EQ(answered->count, 0) << "answered before any window event";
    registrar.NotifyWindowEvent(12);  // any event will do
    queue.RunUntil([&] { return answered->count > 0; }, std::chrono::seconds(5));
    EXPECT_EQ(answered->count, 1);
    EXPECT_EQ(answered->value, Value("MyWndProc .........."));
    EXPECT_EQ(dropped->count, 0) << "a replaced print is never answered";
    // A second event must find nothing left to answer; the 50 ms of looping give a repeated answer
    // time to show up in the count.
    registrar.NotifyWindowEvent(13);
    queue.RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(answered->count, 1);
}

TEST_F(PluginProtocolTest, PlayingToTheSoundCardWorksOrSaysThereIsNoOutput) {
    auto reply = Call("playmusic", Map({{"path", Value(Melody("one.mid", u"1"))}}));
    if (MachineHasAudioOutput()) {
        EXPECT_EQ(reply->kind, Reply::Kind::Success) << *reply;
        EXPECT_EQ(Call("stop")->value, Value("success"));
        EXPECT_EQ(Call("playstate")->value, Value("stopped"));
        return;
    }
    ASSERT_EQ(reply->kind, Reply::Kind::Error) << *reply;
    EXPECT_EQ(reply->code, "playmusic");
    EXPECT_EQ(reply->message.rfind("no audio output", 0), 0u) << reply->message;
    EXPECT_EQ(reply->value, Map({{"reason", Value("no-audio-output")}}));
    // A play that failed to start must not leave the player in another state.
    EXPECT_EQ(Call("playstate")->value, Value("stopped"));
}

TEST_F(PluginProtocolTest, NotMidiIsAnError) {
    // The name ends in .mid but the content is score text, so the file has to be judged by what it
    // holds.
    testing::WriteFile(dir / "score.mid", "[p:1]\n1155665 4433221\n");
    auto reply = Call("playmusic", Map({{"path", Value((dir / "score.mid").string())}}));
    ASSERT_EQ(reply->kind, Reply::Kind::Error) << *reply;
    EXPECT_NE(reply->message.find("is not a MIDI file"), std::string::npos) << reply->message;
    EXPECT_EQ(reply->value, Map({{"reason", Value("not-midi")}}));

    auto missing = Call("playmusic", Map({{"path", Value((dir / "output.mid").string())}}));
    ASSERT_EQ(missing->kind, Reply::Kind::Error) << *missing;
    EXPECT_EQ(missing->code, "playmusic");
    // The whole message is compared, including the system's own text for a file that does not
    // exist.
    EXPECT_EQ(missing->message,
              "cannot read \"" + (dir / "output.mid").string() + "\": No such file or directory");
    EXPECT_EQ(missing->value, Map({{"reason", Value("missing-file")}}));
}

TEST_F(PluginProtocolTest, RendersToWavAndRepliesWhenTheFileIsComplete) {
    const auto wav = dir / "melody with space.wav";
    // Call returns once the render has been answered, so the file can be measured straight away.
    auto reply =
        Call("playmusic", Map({{"path", Value(Melody("one.mid", u"1"))}, {"wav", Value(wav.string())}}));
    ASSERT_EQ(reply->kind, Reply::Kind::Success) << *reply;
    EXPECT_EQ(reply->value, Value("success"));
    const auto figures = testing::MeasureWav(wav);
    ASSERT_TRUE(figures.has_value());
    EXPECT_GE(figures->seconds, testing::kQuarterSeconds);
}

// 1,600 quarters: about 13 minutes of music, a render of several seconds.
std::u16string LongScore() { return std::u16string(1600, u'5'); }

TEST_F(PluginProtocolTest, StopCancelsARenderWhichLeavesNoFile) {
    const auto midi = Melody("long.mid", LongScore());
    const auto wav = dir / "long.wav";
    auto render = Send("playmusic", Map({{"path", Value(midi)}, {"wav", Value(wav.string())}}));
    // The host stays free: its calls are answered while the render runs, and report its progress.
    std::int64_t firstTick = -1;
    std::int64_t laterTick = -1;
    // Both ticks start at -1, so the loop runs until two readings differ. If the first is 1200, a
    // second 1200 keeps it going and 1300 ends it. It also stops when the render is answered or
    // after 2,000 polls, at least ten seconds of sleeping.
    for (int poll = 0; poll < 2000 && render->count == 0 && laterTick <= firstTick; ++poll) {
        const Value state = PositionEntry("state");
        const Value tickValue = PositionEntry("tick");
        // The pointer looks into tickValue, which is why the entry is kept in a named variable.
        const auto* tick = tickValue.GetIfInt64();
        if (state == Value("rendering") && tick != nullptr && *tick > 0) {
            if (firstTick < 0)
                firstTick = *tick;
            else
                laterTick = *tick;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(render->count, 0) << "the render ended before it could be stopped: " << *render;
    EXPECT_GT(laterTick, firstTick) << "the render's position did not advance";
    // A quarter is 400 ticks, so 1,600 of them end at tick 640,000.
    EXPECT_EQ(PositionEntry("endTick"), Value(std::int64_t{1600 * 400}));

    EXPECT_EQ(Call("stop")->value, Value("success"));
    // The answer to "stop" and the render's own answer are separate, so the render's is awaited
    // here before its error is read.
    ASSERT_TRUE(queue.RunUntil([&] { return render->count > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(render->kind, Reply::Kind::Error) << *render;
    EXPECT_EQ(render->code, "cancelled");
    EXPECT_EQ(PositionEntry("state"), Value("stopped"));
    std::vector<std::string> left;
    // Listing the directory, rather than testing for long.wav, also catches a partial file under
    // some other name.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"long.mid"}) << "an unfinished file was left behind";
}

TEST_F(PluginProtocolTest, ARenderTooLongForAWavFileIsRefusedAtOnceWithItsLength) {
    // Valid and 6.8 hours long: 16-bit stereo audio of that length passes 4 GiB.
    const auto midi = Melody("long.mid", u"1_______________1______________1_________1________1_______");
    const auto wav = dir / "long.wav";
    const auto start = std::chrono::steady_clock::now();
    auto render = Call("playmusic", Map({{"path", Value(midi)}, {"wav", Value(wav.string())}}));
    ASSERT_EQ(render->kind, Reply::Kind::Error) << *render;
    EXPECT_EQ(render->code, "playmusic");
    // 6.8 hours is 6:48; the text is matched only as far as the tens of minutes, so anything from
    // 6:40 to 6:49 passes.
    EXPECT_NE(render->message.find("would last 6:4"), std::string::npos) << render->message;
    EXPECT_NE(render->message.find("4 GiB"), std::string::npos) << render->message;
    // The time limit separates a refusal worked out from the length from one that comes after
    // hours of music have been synthesized.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "it rendered first";
    EXPECT_FALSE(std::filesystem::exists(wav));
}

class SoundFontFromEnvironment : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so the variable is removed here, where it
    // happens even after a failed ASSERT, and later tests do not inherit it.
    ~SoundFontFromEnvironment() override { unsetenv("SONVARO_SOUNDFONT"); }
};

TEST_F(SoundFontFromEnvironment, AMissingNamedSoundFontIsAnError) {
    TempDir dir;
    const auto named = dir / "chosen.sf2";
    // The named file is never created. The variable is set before the plug-in is loaded, which
    // PluginProtocolTest could not do, as its SetUp loads the plug-in before the test body runs.
    setenv("SONVARO_SOUNDFONT", named.c_str(), 1);
    testing::TaskQueue queue;
    Messenger messenger([&queue](std::function<void()> task) { queue.Post(std::move(task)); });
    PluginRegistrar registrar(&messenger);
    PluginLoader::Load(kPlugin, "LyraboxPluginRegisterWithRegistrar", registrar);
    MethodChannel channel(&messenger, "lyrabox_plugin", &StandardMethodCodec::GetInstance());
    auto reply = std::make_shared<Reply>();
    // The melody is valid and the output goes to a WAV file, so neither the MIDI file nor a
    // missing sound card can be the cause of the error.
    const ValueMap request{{Value("path"), Value(testing::MakeMelody(dir, "one.mid", u"1").string())},
                           {Value("wav"), Value((dir / "out.wav").string())}};
    channel.InvokeMethod("playmusic", Value(request), RecordInto(reply));
    queue.RunUntil([&] { return reply->count > 0; });
    ASSERT_EQ(reply->kind, Reply::Kind::Error) << *reply;
    EXPECT_NE(reply->message.find("SONVARO_SOUNDFONT"), std::string::npos) << reply->message;
    EXPECT_NE(reply->message.find(named.string()), std::string::npos) << reply->message;
}

TEST(PluginLibraryTest, ExportsOnlyItsRegisterFunctionAndItsVersion) {
    const auto symbols = testing::RunCommand("nm -D --defined-only " + testing::ShellQuote(kPlugin.string()));
    ASSERT_EQ(symbols.status, 0) << symbols.output;
    std::istringstream lines(symbols.output);
    std::vector<std::string> exported;
    for (std::string line; std::getline(lines, line);) {
        // nm ends each line with the symbol's name, so the name is whatever follows the last
        // space.
        const auto space = line.rfind(' ');
        if (space != std::string::npos) exported.push_back(line.substr(space + 1));
    }
    // The comparison is exact and in order: nm sorts by name, which puts the version first, and
    // one more exported symbol would fail the test.
    EXPECT_EQ(exported,
              (std::vector<std::string>{"LyraboxPluginAbiVersion", "LyraboxPluginRegisterWithRegistrar"}));
}

}  // namespace
}  // namespace sonvaro::lyrabox_plugin
