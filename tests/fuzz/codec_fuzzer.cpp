// Any bytes given to the channel's decoders end in a value or a DecodeError, never in a crash, an
// out-of-bounds read or a leak; whatever decodes encodes again to bytes that decode to the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "channel/standard_method_codec.h"

namespace {

using sonvaro::channel::DecodeError;
using sonvaro::channel::MethodResultFunctions;
using sonvaro::channel::StandardMethodCodec;
using sonvaro::channel::Value;

// Refusing the input is allowed in the first decode alone: the later calls stand outside the try,
// so a DecodeError for bytes the codec wrote itself leaves this function uncaught and stops the
// run.
void CheckValue(const StandardMethodCodec& codec, const std::uint8_t* data, std::size_t size) {
    Value value;
    try {
        value = codec.DecodeValue(data, size);
    } catch (const DecodeError&) {
        return;
    }
    const auto encoded = codec.EncodeValue(value);
    const Value again = codec.DecodeValue(encoded.data(), encoded.size());
    // The second encoding is compared with the first, not with the input, so an input that spells
    // a value in an unusual way is no failure as long as it settles after one round.
    if (!(again == value) || codec.EncodeValue(again) != encoded) std::abort();
}

void CheckCall(const StandardMethodCodec& codec, const std::uint8_t* data, std::size_t size) {
    try {
        const auto call = codec.DecodeMethodCall(data, size);
        const auto encoded = codec.EncodeMethodCall(call);
        const auto again = codec.DecodeMethodCall(encoded.data(), encoded.size());
        if (again.method_name() != call.method_name() || !(again.arguments() == call.arguments()))
            std::abort();
    } catch (const DecodeError&) {
    }
}

void CheckEnvelope(const StandardMethodCodec& codec, const std::uint8_t* data, std::size_t size) {
    int answers = 0;
    // The three callbacks share one counter by reference, so a value, an error and an empty answer
    // count alike.
    MethodResultFunctions result([&](const Value&) { ++answers; },
                                 [&](const std::string&, const std::string&, const Value*) { ++answers; },
                                 [&] { ++answers; });
    codec.DecodeAndProcessResponseEnvelope(data, size, result);
    // Zero would leave a caller without an answer and two would answer it twice; malformed bytes
    // too must give exactly one.
    if (answers != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& codec = StandardMethodCodec::GetInstance();
    CheckValue(codec, data, size);
    CheckCall(codec, data, size);
    CheckEnvelope(codec, data, size);
    return 0;
}
