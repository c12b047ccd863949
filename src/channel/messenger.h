// The in-process router that the host owns: one handler per channel name.
//
// Threading: all calls on the host's UI thread. Without a TaskRunner everything is synchronous:
// Send runs the handler before it returns, and a reply runs its callback inside the handler's
// reply() call. With a TaskRunner, Send posts the delivery of the message, and reply() posts the
// callback, so neither ever runs inside the caller's stack frame (as with a real event loop).
// Posted work that runs after the Messenger is gone does nothing.
//
// Ownership: the messenger owns installed handlers; a handler's reply function owns the pending
// reply callback, which is dropped unanswered if the reply function is destroyed without a call.
#pragma once

#include <functional>
#include <memory>

#include "channel/binary_messenger.h"
#include "channel/channel_export.h"

namespace sonvaro::channel {

// Posts a task to the host's UI thread; the task must run later, on that thread, exactly once.
using TaskRunner = std::function<void(std::function<void()>)>;

class SONVARO_CHANNEL_API Messenger : public BinaryMessenger {
public:
    explicit Messenger(TaskRunner post = nullptr);
    ~Messenger() override;
    Messenger(const Messenger&) = delete;
    Messenger& operator=(const Messenger&) = delete;

    void Send(const std::string& channel, const std::uint8_t* data, std::size_t size,
              BinaryReply reply = nullptr) const override;
    void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

    bool HasHandler(const std::string& channel) const;

    struct State;  // internal; shared with posted tasks, which find it gone after destruction

private:
    std::shared_ptr<State> state_;
};

}  // namespace sonvaro::channel
