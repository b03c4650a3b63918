// Fuzz target: the blocks of a container backup and the request's parameter
// record, read back from a message. Any input, taken as a tree frame, must
// be read without a crash, a fatal check or memory beyond the bounds. A data
// block that reads must write back to a block that reads equal; metadata and
// parameters that read must stay within their bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/assert.h"
#include "platform/agent/binding/message_binding.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/backup_options.h"
#include "fuzz/tree_frame_input.h"
#include "platform/agent/tree/message_tree.h"
#include "plugins/QXABackupCompat91/client/linux/container_blocks.h"

namespace {

namespace tags = QXA::Jqr91::blocktags;

void ReadDataBlock(QXL::QXLTreeIterator& cursor) {
    QXL::QXLAnyData block(tags::kDataBlock);
    if (QXL::getObj(cursor, block, 0) != 0)
        return;
    QXA::Jqr91::ContainerDataBlock read;
    std::string why;
    if (QXA::Jqr91::readContainerDataBlock(block, &read, &why) != 0) {
        QVA_ASSERT(!why.empty());
        return;
    }
    QVA_ASSERT(read.veid >= 1 && read.veid <= 0x7fffffffu);
    QVA_ASSERT(read.privateArea.size() <= QXA::Jqr91::kMaxBlockPathBytes);
    QXL::QXLAnyData again(tags::kDataBlock);
    QVA_ASSERT(QXA::Jqr91::writeContainerDataBlock(read, again) == 0);
    QXA::Jqr91::ContainerDataBlock reread;
    QVA_ASSERT(QXA::Jqr91::readContainerDataBlock(again, &reread, &why) == 0);
    QVA_ASSERT(reread == read);
}

void ReadMetadata(QXL::QXLTreeIterator& cursor) {
    const std::size_t depth = cursor.depth();
    QXA::Jqr91::ContainerMetadata read;
    std::string why;
    if (QXA::Jqr91::readContainerMetadata(cursor, &read, &why) != 0)
        QVA_ASSERT(!why.empty());
    else
        QVA_ASSERT(read.env != nullptr);
    QVA_ASSERT(cursor.depth() == depth);
    QVA_ASSERT(read.includes.size() <= QXL::kMaxBackupListItems);
    QVA_ASSERT(read.excludes.size() <= QXL::kMaxBackupListItems);
}

void ReadParams(QXL::QXLTreeIterator& cursor) {
    const std::size_t depth = cursor.depth();
    QXL::QXLBackupSerializerParams params;
    if (QXL::getObj(cursor, params, 0) == 0 && params.options != nullptr) {
        QVA_ASSERT(params.options->includes.size() <= QXL::kMaxBackupListItems);
        QVA_ASSERT(params.options->excludes.size() <= QXL::kMaxBackupListItems);
        for (const std::string& path : params.options->includes)
            QVA_ASSERT(path.size() <= QXL::kMaxBackupPathBytes);
    }
    QVA_ASSERT(cursor.depth() == depth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QXL::QXLMessageTree tree;
    std::string_view payload;
    if (!tree_fuzz::ReadFrame(data, size, tree, payload))
        return 0;
    QXL::QXLTreeIterator cursor = tree.getIterator();
    ReadDataBlock(cursor);
    ReadMetadata(cursor);
    ReadParams(cursor);
    return 0;
}
