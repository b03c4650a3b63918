// Fuzz target: the container records that come in messages: the container
// manager's answers and, above all, the record in a backup's metadata, which
// a restore reads back from the backup node. Any input, taken as a tree
// frame, is read at the root and at each child as a list of records, as one
// record and as the node's settings. Whatever reads keeps the readers'
// bounds and writes back to a value that reads the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/assert.h"
#include "platform/agent/binding/message_binding.h"
#include "platform/agent/tree/message_tree.h"
#include "platform/agent/tree/tree_codec.h"
#include "platform/agent/tree/tree_wire.h"
#include "platform/container/records/env_record.h"
#include "platform/container/records/env_tags.h"
#include "platform/container/records/vt_settings.h"

namespace {

void CheckConfig(const QXA::QXAEnvConfig& config) {
    QVA_ASSERT(config.values().size() <= QXA::QXAEnvConfig::kMaxKeys);
    for (const auto& [key, value] : config.values()) {
        QVA_ASSERT(!key.empty() && key.size() <= QXA::QXAEnvConfig::kMaxKeyBytes);
        QVA_ASSERT(value.size() <= QXA::QXAEnvConfig::kMaxValueBytes);
        QVA_ASSERT(value.find('\n') == std::string::npos);
    }
}

template <class T, class Writer, class Reader>
void RoundTrip(const T& value, int tag) {
    QXL::QXLMessageTree tree;
    QXL::QXLTreeIterator cursor = tree.getIterator();
    QVA_ASSERT(QXL::putObject(cursor, value, Writer(), tag) == 0);
    T back;
    QVA_ASSERT(QXL::getObject(cursor, back, Reader(), tag) == 0);
    QVA_ASSERT(back == value);
}

void ReadRecordsHere(QXL::QXLTreeIterator& cursor) {
    const std::size_t depth = cursor.depth();
    QXL::QXLEnvList list;
    QXL::QXLEnvListReader(QXA::envtags::kEnvItem).read(cursor, list);
    for (const QXL::QXLEnvSP& env : list) {
        QVA_ASSERT(env != nullptr);
        CheckConfig(env->getVirtualConfig());
        RoundTrip<QXL::QXLEnv, QXL::QXLEnv::Writer, QXL::QXLEnv::Reader>(*env, QXA::envtags::kEnvItem);
    }
    QXL::QXLEnv env;
    if (QXL::getObj(cursor, env, QXA::envtags::kEnvItem) == 0) {
        CheckConfig(env.getVirtualConfig());
        RoundTrip<QXL::QXLEnv, QXL::QXLEnv::Writer, QXL::QXLEnv::Reader>(env, QXA::envtags::kEnvItem);
    }
    QXA::QXAVtSettings settings;
    if (QXL::getObject(cursor, settings, QXA::QXAVtSettings::Reader(), QXA::envtags::kVtSettings) == 0) {
        QVA_ASSERT(settings.globals().size() <= QXA::QXAEnvConfig::kMaxKeys);
        RoundTrip<QXA::QXAVtSettings, QXA::QXAVtSettings::Writer, QXA::QXAVtSettings::Reader>(
            settings, QXA::envtags::kVtSettings);
    }
    QVA_ASSERT(cursor.depth() == depth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < QXL::treewire::kFrameHeaderSize) {
        return 0;
    }
    std::uint32_t length = 0;
    std::string why;
    if (!QXL::decodeTreeFrameLength(data, length, why)) {
        return 0;
    }
    const std::size_t available = size - QXL::treewire::kFrameHeaderSize;
    const std::size_t used = length < available ? length : available;
    QXL::QXLMessageTree tree;
    const char* payload = reinterpret_cast<const char*>(data) + QXL::treewire::kFrameHeaderSize;
    if (!QXL::decodeTreePayload(payload, used, tree, why)) {
        return 0;
    }
    QXL::QXLTreeIterator cursor = tree.getIterator();
    ReadRecordsHere(cursor);
    for (int more = cursor.enterFirstChild(); more == 0; more = cursor.nextSibling()) {
        ReadRecordsHere(cursor);
    }
    return 0;
}
