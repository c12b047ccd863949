// A named channel of method calls over a messenger and a codec.
//
// A MethodChannel object is a light view: it does not own the messenger or the codec (both must
// outlive every message sent through it) and the handler it installs stays with the messenger
// after the MethodChannel object is gone. Threading: the host's UI thread, like the messenger.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "channel/binary_messenger.h"
#include "channel/channel_export.h"
#include "channel/method_call.h"
#include "channel/method_result.h"
#include "channel/standard_method_codec.h"
#include "channel/value.h"

namespace sonvaro::channel {

// Error code a caller gets when no handler serves the channel on this platform, so that "nobody
// answers" can be told apart from a handler's own NotImplemented.
inline constexpr const char* kChannelUnavailableCode = "channel-unavailable";

class SONVARO_CHANNEL_API MethodChannel {
public:
    // Receives each call with the ownership of its reply handle.
    using MethodCallHandler =
        std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

    MethodChannel(BinaryMessenger* messenger, std::string name, const StandardMethodCodec* codec);

    const std::string& name() const { return name_; }

    // Installs the handler (an empty one removes it). A message that is not a well-formed call is
    // answered with Error("decode-error", ...); a handler that throws before answering is answered
    // with Error("handler-exception", what()), and the exception goes no further.
    void SetMethodCallHandler(MethodCallHandler handler) const;

    // Calls `method`. `result` (optional) gets the reply: the handler's success, error or
    // not-implemented answer, Error(kChannelUnavailableCode, "No handler answers the channel
    // \"<name>\"") when nobody serves the channel, or Error("decode-error", ...) for a garbled reply.
    // A handler that drops its reply handle unanswered leaves `result` unanswered too.
    void InvokeMethod(const std::string& method, Value arguments,
                      std::unique_ptr<MethodResult> result = nullptr) const;

private:
    BinaryMessenger* messenger_;
    std::string name_;
    const StandardMethodCodec* codec_;
};

}  // namespace sonvaro::channel
