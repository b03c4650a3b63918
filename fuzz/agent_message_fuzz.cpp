// Fuzz target: the agent's frames and messages. Any input, taken as a frame
// (length, then payload), must be read without a crash or a read past its
// end; a message that was read must write back to the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/assert.h"
#include "platform/agent/message.h"
#include "platform/agent/message_codec.h"
#include "platform/agent/message_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < QXL::wire::kFrameHeaderSize)
        return 0;
    std::uint32_t length = 0;
    std::string why;
    if (!QXL::decodeFrameLength(data, length, why))
        return 0;
    const std::size_t available = size - QXL::wire::kFrameHeaderSize;
    const std::size_t used = length < available ? length : available;
    QXL::QXLMessage message;
    const char* payload = reinterpret_cast<const char*>(data) + QXL::wire::kFrameHeaderSize;
    if (!QXL::decodePayload(payload, used, message, why))
        return 0;
    std::string frame;
    QVA_ASSERT(QXL::encodeFrame(message, frame, why));
    QVA_ASSERT(frame.size() == QXL::wire::kFrameHeaderSize + used);
    QVA_ASSERT(frame.compare(QXL::wire::kFrameHeaderSize, used, payload, used) == 0);
    std::free(message.dump());
    return 0;
}
