/*
 * Turns method calls into bytes for the messenger and reply bytes back into result callbacks. On
 * the serving side, each message is decoded, then handed to the handler with a result object that
 * encodes its answer into an envelope. On the calling side, the reply is decoded into the caller's
 * result. The reply state is shared between the result object and the dispatcher, so whichever
 * answers first wins.
 */
#include "channel/method_channel.h"

#include <exception>
#include <optional>

namespace sonvaro::channel {
namespace {

// What a handler's reply handles share: the messenger's reply function and whether it was used.
// Kept apart from the handle so that the dispatcher can still answer when a handler throws.
struct ReplyCore {
    const StandardMethodCodec* codec;
    BinaryReply reply;
    bool answered = false;

    void Send(const std::vector<std::uint8_t>& envelope) {
        if (answered) return;
        // Set before the call, so that a reply that leads back here cannot send twice.
        answered = true;
        if (reply) reply(envelope.data(), envelope.size());
    }
};

class EnvelopeResult : public MethodResult {
public:
    explicit EnvelopeResult(std::shared_ptr<ReplyCore> core) : core_(std::move(core)) {}

protected:
    void SuccessInternal(const Value& value) override {
        core_->Send(core_->codec->EncodeSuccessEnvelope(value));
    }
    void ErrorInternal(const std::string& code, const std::string& message, const Value* details) override {
        core_->Send(core_->codec->EncodeErrorEnvelope(code, message, details));
    }
    void NotImplementedInternal() override { core_->Send(core_->codec->EncodeNotImplementedEnvelope()); }

private:
    std::shared_ptr<ReplyCore> core_;
};

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger* messenger, std::string name, const StandardMethodCodec* codec)
    : messenger_(messenger), name_(std::move(name)), codec_(codec) {}

void MethodChannel::SetMethodCallHandler(MethodCallHandler handler) const {
    if (!handler) {
        messenger_->SetMessageHandler(name_, nullptr);
        return;
    }
    const StandardMethodCodec* codec = codec_;
    // Captures the codec pointer and not this, because the handler may outlive the MethodChannel.
    messenger_->SetMessageHandler(name_, [handler = std::move(handler), codec](
                                             const std::uint8_t* data, std::size_t size, BinaryReply reply) {
        auto core = std::make_shared<ReplyCore>();
        core->codec = codec;
        core->reply = std::move(reply);
        // Optional so that the call outlives the try block that decodes it, keeping decode errors
        // apart from handler errors.
        std::optional<MethodCall> call;
        try {
            call.emplace(codec->DecodeMethodCall(data, size));
        } catch (const DecodeError& error) {
            core->Send(
                codec->EncodeErrorEnvelope("decode-error", std::string("malformed call: ") + error.what()));
            return;
        }
        try {
            handler(*call, std::make_unique<EnvelopeResult>(core));
        } catch (const std::exception& error) {
            // Has no effect if the handler had answered before it threw, since answered is then
            // already set.
            core->Send(codec->EncodeErrorEnvelope("handler-exception", error.what()));
        } catch (...) {
            core->Send(codec->EncodeErrorEnvelope("handler-exception", "unknown exception"));
        }
    });
}

void MethodChannel::InvokeMethod(const std::string& method, Value arguments,
                                 std::unique_ptr<MethodResult> result) const {
    // This buffer is local; the messenger copies it before Send returns, so a delayed delivery
    // does not depend on it.
    const auto message = codec_->EncodeMethodCall(MethodCall(method, std::move(arguments)));
    if (!result) {
        messenger_->Send(name_, message.data(), message.size());
        return;
    }
    // std::function needs a copyable callable, which a captured unique_ptr would prevent.
    std::shared_ptr<MethodResult> shared = std::move(result);
    messenger_->Send(name_, message.data(), message.size(),
                     [shared, codec = codec_, name = name_](const std::uint8_t* data, std::size_t size) {
                         // The messenger sends an empty reply when no handler is installed, so
                         // this is checked before any decoding.
                         if (size == 0) {
                             shared->Error(kChannelUnavailableCode,
                                           "No handler answers the channel \"" + name + "\"");
                             return;
                         }
                         codec->DecodeAndProcessResponseEnvelope(data, size, *shared);
                     });
}

}  // namespace sonvaro::channel
