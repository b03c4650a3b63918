// Fuzz target: the agent's message trees. Any input, taken as a frame
// (length, then payload), must be read without a crash, a read past its end
// or memory beyond the bounds; a tree that was read must write back to the
// same frame, and its copy must equal it. Every record reader then reads the
// tree, at the root and at each child: whatever a message holds, they answer
// a code and never reach a fatal check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <list>

#include "common/assert.h"
#include "fuzz/tree_frame_input.h"
#include "platform/agent/binding/message_binding.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/info.h"
#include "platform/agent/records/value_records.h"
#include "platform/agent/tree/message_tree.h"
#include "platform/agent/tree/tree_codec.h"
#include "platform/agent/tree/tree_wire.h"

namespace {

void ReadRecordsHere(QXL::QXLTreeIterator& cursor) {
    const std::size_t depth = cursor.depth();
    QXL::QXLInfo info;
    QXL::QXLRestoreSerializerParams params;
    QXL::QXLDSLocation location;
    QXL::QXLAnyData data(1307);
    QXL::QXLEID eid;
    std::list<std::string> ids;
    QXL::getObj(cursor, info, 0);
    QXL::getObj(cursor, info, "metadata");
    QXL::getObj(cursor, params, 0);
    QXL::QXLRestoreSerializerParams::Reader(QXL::kReaderOptional).read(cursor, params);
    QXL::getObj(cursor, location, 0);
    QXL::getObj(cursor, data, 0);
    QXL::getObj(cursor, eid, 0);
    QXL::getObject(cursor, ids,
                   QXL::QXLReaderListT<int, QXL::QXLReaderSimple<std::string>>(1010), 1501);
    QVA_ASSERT(cursor.depth() == depth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QXL::QXLMessageTree tree;
    std::string_view payload;
    if (!tree_fuzz::ReadFrame(data, size, tree, payload))
        return 0;
    std::string frame, why;
    QVA_ASSERT(QXL::encodeTreeFrame(tree, frame, why));
    QVA_ASSERT(frame.size() == QXL::treewire::kFrameHeaderSize + payload.size());
    QVA_ASSERT(frame.compare(QXL::treewire::kFrameHeaderSize, payload.size(), payload) == 0);
    const QXL::QXLMessageTree copy = tree;
    QVA_ASSERT(copy == tree);
    QVA_ASSERT(!tree.dump().empty());

    QXL::QXLTreeIterator cursor = tree.getIterator();
    ReadRecordsHere(cursor);
    for (int more = cursor.enterFirstChild(); more == 0; more = cursor.nextSibling())
        ReadRecordsHere(cursor);
    return 0;
}
