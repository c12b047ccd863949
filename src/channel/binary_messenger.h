// Transport of encoded messages between named channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "channel/channel_export.h"

namespace sonvaro::channel {

// Receives the reply bytes of one message. The bytes are valid only during the call.
using BinaryReply = std::function<void(const std::uint8_t* data, std::size_t size)>;

// Serves one channel: gets each message's bytes (valid only during the call) and a reply function
// that may be kept and called later, at most once (later calls are ignored).
using BinaryMessageHandler =
    std::function<void(const std::uint8_t* data, std::size_t size, BinaryReply reply)>;

class SONVARO_CHANNEL_API BinaryMessenger {
public:
    virtual ~BinaryMessenger();

    // Sends a message to `channel`. `reply` (optional) gets the handler's reply once; when no handler
    // serves the channel it gets an empty reply (size 0). The data is copied before Send returns.
    virtual void Send(const std::string& channel, const std::uint8_t* data, std::size_t size,
                      BinaryReply reply = nullptr) const = 0;

    // Installs (or, with an empty handler, removes) the one handler of `channel`, replacing any
    // earlier one. The messenger owns the handler from then on.
    virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace sonvaro::channel
