#include "channel/messenger.h"

#include <map>
#include <vector>

namespace sonvaro::channel {

BinaryMessenger::~BinaryMessenger() = default;

struct Messenger::State {
    TaskRunner post;
    // shared_ptr so that a handler replaced or removed while it runs stays alive until it returns.
    std::map<std::string, std::shared_ptr<const BinaryMessageHandler>> handlers;
};

namespace {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The reply function handed to a handler: answers at most once, whichever copy is called, and
// delivers through the task runner when there is one.
BinaryReply MakeReply(std::weak_ptr<Messenger::State> weakState, BinaryReply reply) {
    auto answered = std::make_shared<bool>(false);
    return [weakState = std::move(weakState), reply = std::move(reply), answered](const std::uint8_t* data,
                                                                                  std::size_t size) {
        if (*answered) return;
        *answered = true;
        if (!reply) return;
        auto state = weakState.lock();
        if (!state) return;
        if (!state->post) {
            reply(data, size);
            return;
        }
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
        state->post([weakState, reply, bytes] {
            if (weakState.expired()) return;
            reply(bytes->data(), bytes->size());
        });
    };
}

}  // namespace

Messenger::Messenger(TaskRunner post) : state_(std::make_shared<State>()) { state_->post = std::move(post); }

Messenger::~Messenger() = default;

void Messenger::Send(const std::string& channel, const std::uint8_t* data, std::size_t size,
                     BinaryReply reply) const {
    SharedBytes bytes = std::make_shared<const std::vector<std::uint8_t>>(
        data == nullptr ? nullptr : data, data == nullptr ? nullptr : data + size);
    std::weak_ptr<State> weakState = state_;
    auto deliver = [weakState, channel, bytes, reply = std::move(reply)]() mutable {
        auto state = weakState.lock();
        if (!state) return;
        auto found = state->handlers.find(channel);
        BinaryReply answer = MakeReply(weakState, std::move(reply));
        if (found == state->handlers.end()) {
            answer(nullptr, 0);
            return;
        }
        auto handler = found->second;
        state.reset();  // the handler may destroy the messenger; it must not be kept alive here
        (*handler)(bytes->data(), bytes->size(), std::move(answer));
    };
    if (state_->post) {
        state_->post(std::move(deliver));
    } else {
        deliver();
    }
}

void Messenger::SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
    if (handler) {
        state_->handlers[channel] = std::make_shared<const BinaryMessageHandler>(std::move(handler));
    } else {
        state_->handlers.erase(channel);
    }
}

bool Messenger::HasHandler(const std::string& channel) const { return state_->handlers.count(channel) != 0; }

}  // namespace sonvaro::channel
