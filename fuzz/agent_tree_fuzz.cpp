// Fuzz target: the agent's message trees. Any input, taken as a frame
// (length, then payload), must be read without a crash, a read past its end
// or memory beyond the bounds; a tree that was read must write back to the
// same frame, and its copy must equal it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/assert.h"
#include "platform/agent/tree/message_tree.h"
#include "platform/agent/tree/tree_codec.h"
#include "platform/agent/tree/tree_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < QXL::treewire::kFrameHeaderSize)
        return 0;
    std::uint32_t length = 0;
    std::string why;
    if (!QXL::decodeTreeFrameLength(data, length, why))
        return 0;
    const std::size_t available = size - QXL::treewire::kFrameHeaderSize;
    const std::size_t used = length < available ? length : available;
    QXL::QXLMessageTree tree;
    const char* payload = reinterpret_cast<const char*>(data) + QXL::treewire::kFrameHeaderSize;
    if (!QXL::decodeTreePayload(payload, used, tree, why)) {
        QVA_ASSERT(!why.empty());
        return 0;
    }
    std::string frame;
    QVA_ASSERT(QXL::encodeTreeFrame(tree, frame, why));
    QVA_ASSERT(frame.size() == QXL::treewire::kFrameHeaderSize + used);
    QVA_ASSERT(frame.compare(QXL::treewire::kFrameHeaderSize, used, payload, used) == 0);
    const QXL::QXLMessageTree copy = tree;
    QVA_ASSERT(copy == tree);
    QVA_ASSERT(!tree.dump().empty());
    return 0;
}
