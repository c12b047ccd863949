// Routing of messages by channel, delivery through the host's task runner, replies at most once,
// and the answer for channels that nobody serves.
#include "channel/messenger.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "channel/method_channel.h"
#include "recorded_reply.h"

namespace sonvaro::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::RecordInto;
using testing::Reply;

// Stands in for the host's event loop: posted tasks wait until Run().
struct TaskQueue {
    std::deque<std::function<void()>> tasks;
    // The runner keeps a pointer to this queue, so the queue must stay in place and outlive the
    // messenger that posts to it.
    TaskRunner runner() {
        return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    }
    // Runs tasks in the order posted, including those that a running task posts: a delivery can
    // queue its reply, and both are done and counted when this returns.
    int Run() {
        int ran = 0;
        while (!tasks.empty()) {
            // Moved out and popped before it runs, so the front is already the next task whatever
            // this one posts, and its closure lives in a local until it has finished.
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
            ++ran;
        }
        return ran;
    }
};

struct ReplyLog {
    std::vector<Bytes> replies;
    // Copies the bytes, as a replier may pass a local array. The log must outlive the callback,
    // which points back here. A null pointer with size 0 adds an empty entry, so an empty reply
    // can be told from none.
    BinaryReply callback() {
        return
            [this](const std::uint8_t* data, std::size_t size) { replies.emplace_back(data, data + size); };
    }
};

// bytes dies when this returns, before a posted delivery runs, so with a task runner the call
// relies on the messenger's own copy.
void Send(const BinaryMessenger& messenger, const std::string& channel, Bytes bytes, BinaryReply reply) {
    messenger.Send(channel, bytes.data(), bytes.size(), std::move(reply));
}

TEST(MessengerTest, RoutesEachChannelToItsOwnHandler) {
    Messenger messenger;
    std::vector<std::string> seen;
    for (const std::string name : {"a", "b"}) {
        // name is captured by value, because the loop variable is gone by the time the handler
        // runs.
        messenger.SetMessageHandler(
            name, [&seen, name](const std::uint8_t* data, std::size_t size, BinaryReply reply) {
                seen.push_back(name + ":" + std::string(data, data + size));
                const std::uint8_t answer[] = {static_cast<std::uint8_t>(name[0])};
                reply(answer, 1);
            });
    }
    ReplyLog log;
    Send(messenger, "b", {'x'}, log.callback());
    Send(messenger, "a", {'y'}, log.callback());
    EXPECT_EQ(seen, (std::vector<std::string>{"b:x", "a:y"}));
    EXPECT_EQ(log.replies, (std::vector<Bytes>{{'b'}, {'a'}}));
}

TEST(MessengerTest, ChannelWithoutHandlerGetsAnEmptyReply) {
    Messenger messenger;
    messenger.SetMessageHandler(
        "gone", [](const std::uint8_t*, std::size_t, BinaryReply reply) { reply(nullptr, 0); });
    // A null handler removes the one set above, after which "gone" behaves like "never", which had
    // no handler at all.
    messenger.SetMessageHandler("gone", nullptr);
    EXPECT_FALSE(messenger.HasHandler("gone"));
    ReplyLog log;
    Send(messenger, "gone", {1}, log.callback());
    Send(messenger, "never", {1}, log.callback());
    EXPECT_EQ(log.replies, (std::vector<Bytes>{{}, {}}));
    Send(messenger, "never", {1}, nullptr);  // no reply wanted: nothing to do, nothing fails
}

TEST(MessengerTest, ALaterHandlerReplacesTheEarlierOne) {
    Messenger messenger;
    int first = 0, second = 0;
    messenger.SetMessageHandler("c", [&](const std::uint8_t*, std::size_t, BinaryReply) { ++first; });
    messenger.SetMessageHandler("c", [&](const std::uint8_t*, std::size_t, BinaryReply) { ++second; });
    Send(messenger, "c", {}, nullptr);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(MessengerTest, RepliesAtMostOnceWhicheverCopyIsCalled) {
    Messenger messenger;
    BinaryReply kept;
    messenger.SetMessageHandler("c", [&kept](const std::uint8_t*, std::size_t, BinaryReply reply) {
        kept = reply;
        const std::uint8_t one[] = {1}, two[] = {2};
        reply(one, 1);
        reply(two, 1);
    });
    ReplyLog log;
    Send(messenger, "c", {}, log.callback());
    const std::uint8_t three[] = {3};
    kept(three, 1);
    // Three calls, one entry: the first reply wins, and neither the second call nor the copy used
    // after Send returned adds to it.
    EXPECT_EQ(log.replies, (std::vector<Bytes>{{1}}));
}

TEST(MessengerTest, WithATaskRunnerNothingRunsInsideTheCallersFrame) {
    TaskQueue queue;
    Messenger messenger(queue.runner());
    int handled = 0;
    messenger.SetMessageHandler("c",
                                [&handled](const std::uint8_t* data, std::size_t size, BinaryReply reply) {
                                    ++handled;
                                    reply(data, size);  // echo
                                });
    ReplyLog log;
    Bytes message{7, 8};
    // Called directly rather than through the helper above, so that the test owns the buffer and
    // can overwrite it before delivery.
    messenger.Send("c", message.data(), message.size(), log.callback());
    message.assign({0, 0});  // the messenger copied the bytes
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(queue.tasks.size(), 1u);
    // Runs in place, without popping first: the handler's reply is appended to the deque
    // meanwhile, which leaves references to its elements valid. Popping afterwards removes this
    // task and leaves the reply.
    queue.tasks.front()();  // delivery: the handler runs, the reply is posted
    queue.tasks.pop_front();
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(log.replies.empty());
    EXPECT_EQ(queue.Run(), 1);
    EXPECT_EQ(log.replies, (std::vector<Bytes>{{7, 8}}));
}

TEST(MessengerTest, PostedWorkAfterTheMessengerIsGoneDoesNothing) {
    TaskQueue queue;
    int handled = 0;
    ReplyLog log;
    {
        // The messenger dies at the end of this scope while queue and log live on, so its tasks
        // are still waiting then and must notice that it is gone. The channel "none" covers the
        // empty reply, which is dropped too.
        Messenger messenger(queue.runner());
        messenger.SetMessageHandler("c",
                                    [&handled](const std::uint8_t*, std::size_t, BinaryReply) { ++handled; });
        Send(messenger, "c", {}, log.callback());
        Send(messenger, "none", {}, log.callback());
    }
    queue.Run();
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(log.replies.empty());
}

TEST(MessengerTest, AHandlerMayRemoveItselfWhileItRuns) {
    Messenger messenger;
    int calls = 0;
    messenger.SetMessageHandler("c", [&](const std::uint8_t*, std::size_t, BinaryReply reply) {
        // Drops the handler that is running. The lines after it still use this closure's captures,
        // so the messenger has to keep the closure alive until the call returns.
        messenger.SetMessageHandler("c", nullptr);
        ++calls;
        reply(nullptr, 0);
    });
    ReplyLog log;
    Send(messenger, "c", {}, log.callback());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log.replies.size(), 1u);
}

// Method channels over the messenger.

class MethodChannelTest : public ::testing::TestWithParam<bool> {
protected:
    // Parameter: whether the messenger posts through a task runner (as in the host) or not.
    MethodChannelTest() : messenger(GetParam() ? queue.runner() : TaskRunner()) {}
    // Drains the queue before returning, so delivery and reply are both done in the posted mode;
    // in the synchronous mode the queue is empty and Run does nothing. A count of 0 afterwards
    // means that the handler has not answered.
    std::shared_ptr<Reply> Invoke(const std::string& method, Value arguments = Value()) {
        auto reply = std::make_shared<Reply>();
        channel.InvokeMethod(method, std::move(arguments), RecordInto(reply));
        queue.Run();
        return reply;
    }
    // Declared before messenger, whose initialiser calls queue.runner(). Members are built in this
    // order and destroyed in reverse, so the queue also outlives the messenger, and the messenger
    // outlives the channel that points to it.
    TaskQueue queue;
    Messenger messenger;
    MethodChannel channel{&messenger, "lyrabox_plugin", &StandardMethodCodec::GetInstance()};
};

TEST_P(MethodChannelTest, CallAndEachReplyCrossTheChannel) {
    const Value details(std::int32_t{275});
    channel.SetMethodCallHandler([&details](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method_name() == "echo") {
            result->Success(call.arguments());
        } else if (call.method_name() == "fail") {
            result->Error("playmusic", "MCI error 275", &details);
        } else {
            result->NotImplemented();
        }
    });
    const Value arguments(ValueMap{{Value("path"), Value("C:/a b/\xe4\xb8\xad.mid")}});
    auto echo = Invoke("echo", arguments);
    EXPECT_EQ(echo->kind, Reply::Kind::Success);
    EXPECT_EQ(echo->value, arguments);

    auto fail = Invoke("fail");
    EXPECT_EQ(fail->kind, Reply::Kind::Error);
    EXPECT_EQ(fail->code, "playmusic");
    EXPECT_EQ(fail->message, "MCI error 275");
    EXPECT_EQ(fail->value, details);

    auto other = Invoke("other");
    EXPECT_EQ(other->kind, Reply::Kind::NotImplemented);
    for (const auto& reply : {echo, fail, other}) EXPECT_EQ(reply->count, 1);
}

TEST_P(MethodChannelTest, NobodyServingTheChannelIsToldApartFromNotImplemented) {
    auto reply = Invoke("playmusic", Value(ValueMap{{Value("path"), Value("a.mid")}}));
    EXPECT_EQ(reply->kind, Reply::Kind::Error);
    EXPECT_EQ(reply->code, kChannelUnavailableCode);
    // Checked as a literal as well as by the constant, so that changing the constant's text fails
    // here.
    EXPECT_EQ(reply->code, "channel-unavailable");
    EXPECT_EQ(reply->message, "No handler answers the channel \"lyrabox_plugin\"");
    EXPECT_EQ(reply->count, 1);

    channel.SetMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) { r->Success(); });
    channel.SetMethodCallHandler(nullptr);
    // Removing a handler brings back the answer of a channel that had none, not NotImplemented.
    EXPECT_EQ(Invoke("guid")->code, "channel-unavailable");
}

TEST_P(MethodChannelTest, ADroppedReplyHandleLeavesTheCallUnanswered) {
    // The handle is destroyed unanswered when the handler returns, and no error is made up in its
    // place.
    channel.SetMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult>) {});
    EXPECT_EQ(Invoke("print")->count, 0);
}

TEST_P(MethodChannelTest, AHeldReplyHandleAnswersLaterAndOnlyOnce) {
    std::unique_ptr<MethodResult> held;
    channel.SetMethodCallHandler(
        [&held](const MethodCall&, std::unique_ptr<MethodResult> result) { held = std::move(result); });
    auto reply = Invoke("print");
    EXPECT_EQ(reply->count, 0);
    // Invoke has already drained the queue, so in the posted mode this answer waits for the Run
    // below.
    held->Success(Value("MyWndProc .........."));
    held->Error("late", "ignored");
    held->NotImplemented();
    queue.Run();
    EXPECT_EQ(reply->count, 1);
    EXPECT_EQ(reply->value, Value("MyWndProc .........."));
}

TEST_P(MethodChannelTest, AThrowingHandlerIsAnsweredWithAnError) {
    // The handle passed in is destroyed as the exception unwinds, so the channel needs its own
    // hold on the reply to send the error. The exception must not escape to the caller; its what()
    // becomes the message.
    channel.SetMethodCallHandler(
        [](const MethodCall&, std::unique_ptr<MethodResult>) { throw std::runtime_error("broken"); });
    auto reply = Invoke("x");
    EXPECT_EQ(reply->kind, Reply::Kind::Error);
    EXPECT_EQ(reply->code, "handler-exception");
    EXPECT_EQ(reply->message, "broken");
}

TEST_P(MethodChannelTest, GarbledBytesBecomeDecodeErrorsOnBothSides) {
    channel.SetMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) { r->Success(); });
    ReplyLog log;
    // The tag 6 announces a text, and 200 is 0xc8, whose high bit says that the size goes on. With
    // 'x' (0x78) the size is 72 + 120 * 128 = 15432, and no bytes are left for it.
    Send(messenger, "lyrabox_plugin", {6, 200, 'x'}, log.callback());
    queue.Run();
    ASSERT_EQ(log.replies.size(), 1u);
    auto reply = std::make_shared<Reply>();
    StandardMethodCodec::GetInstance().DecodeAndProcessResponseEnvelope(
        log.replies[0].data(), log.replies[0].size(), *RecordInto(reply));
    EXPECT_EQ(reply->code, "decode-error");

    // A raw handler takes over the same channel and bypasses the codec. Its reply starts with 9,
    // while an envelope starts with 0, 1 or 2, so now the calling side fails to decode.
    messenger.SetMessageHandler("lyrabox_plugin", [](const std::uint8_t*, std::size_t, BinaryReply r) {
        const std::uint8_t garbage[] = {9, 9, 9};
        r(garbage, sizeof garbage);
    });
    auto garbled = Invoke("guid");
    EXPECT_EQ(garbled->kind, Reply::Kind::Error);
    EXPECT_EQ(garbled->code, "decode-error");
}

TEST_P(MethodChannelTest, TheHandlerOutlivesTheChannelObject) {
    {
        MethodChannel temporary(&messenger, "other", &StandardMethodCodec::GetInstance());
        temporary.SetMethodCallHandler(
            [](const MethodCall&, std::unique_ptr<MethodResult> r) { r->Success(Value(true)); });
    }
    // A second channel object with the same name reaches the handler, since the messenger holds it
    // under that name although the first object is gone.
    MethodChannel caller(&messenger, "other", &StandardMethodCodec::GetInstance());
    auto reply = std::make_shared<Reply>();
    caller.InvokeMethod("x", Value(), RecordInto(reply));
    queue.Run();
    EXPECT_EQ(reply->value, Value(true));
}

INSTANTIATE_TEST_SUITE_P(Delivery, MethodChannelTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Posted" : "Synchronous"; });

}  // namespace
}  // namespace sonvaro::channel
