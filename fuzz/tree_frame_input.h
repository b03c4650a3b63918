// The input layout of the fuzz targets that read agent message trees: the
// input is one tree frame (its header, then the payload), and a length in
// the header beyond the input takes the bytes there are, so that a mutation
// of the length still reaches the tree's decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/assert.h"
#include "platform/agent/tree/message_tree.h"
#include "platform/agent/tree/tree_codec.h"
#include "platform/agent/tree/tree_wire.h"

namespace tree_fuzz {

// The tree of the input's frame and the payload it was read from; false when
// the input holds no frame header or its payload does not decode (which the
// decoder must always say why).
inline bool ReadFrame(const std::uint8_t* data, std::size_t size, QXL::QXLMessageTree& tree,
                      std::string_view& payload) {
    if (size < QXL::treewire::kFrameHeaderSize)
        return false;
    std::uint32_t length = 0;
    std::string why;
    if (!QXL::decodeTreeFrameLength(data, length, why))
        return false;
    const std::size_t available = size - QXL::treewire::kFrameHeaderSize;
    const std::size_t used = length < available ? length : available;
    const char* bytes = reinterpret_cast<const char*>(data) + QXL::treewire::kFrameHeaderSize;
    if (!QXL::decodeTreePayload(bytes, used, tree, why)) {
        QVA_ASSERT(!why.empty());
        return false;
    }
    payload = std::string_view(bytes, used);
    return true;
}

}  // namespace tree_fuzz
