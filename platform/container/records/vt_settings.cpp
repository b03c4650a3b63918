/*
 * Carries the node's settings between three forms: the parsed settings file, the record and the
 * message tree. fromNodeSettings fills the record, Writer puts it under a cursor, and Reader
 * rebuilds it within the length and count limits of QXAEnvConfig. An absent template directory is
 * written as no child at all, and Reader takes a missing child back as absent.
 */
#include "platform/container/records/vt_settings.h"

#include "platform/agent/tree/message_tree.h"
#include "platform/container/records/env_record.h"
#include "platform/container/records/env_tags.h"
#include "platform/container/records/text_map.h"

namespace QXA {

QXAVtSettings QXAVtSettings::fromNodeSettings(const ContainerPlatform::NodeSettings& settings) {
    QXAVtSettings out;
    if (!settings.template_dir.empty()) {
        out.template_dir_ = settings.template_dir;
    }
    out.globals_ = settings.globals;
    return out;
}

std::string QXAVtSettings::global(const std::string& key) const {
    const auto found = globals_.find(key);
    return found == globals_.end() ? std::string() : found->second;
}

int QXAVtSettings::Writer::write(QXL::QXLTreeIterator& cursor, const QXAVtSettings& value) const {
    if (value.template_dir_ && cursor.putValue(*value.template_dir_, envtags::kVtTemplateDir) != 0) {
        return -1;
    }
    return WriteTextMap(cursor, envtags::kVtGlobals, value.globals_);
}

int QXAVtSettings::Reader::read(QXL::QXLTreeIterator& cursor, QXAVtSettings& value) const {
    // Filled aside and moved into value only at the end, since ReadTextMap can fail halfway; on -1
    // the caller's record is unchanged.
    QXAVtSettings built;
    if (cursor.enterChild(envtags::kVtTemplateDir) == 0) {
        std::string dir;
        const int got = cursor.getValue(dir, 0);
        // Left before the checks, so that the failing return also has the cursor back at the
        // parent.
        cursor.leave();
        if (got != 0 || dir.size() > QXAEnvConfig::kMaxValueBytes) {
            return -1;
        }
        built.template_dir_ = std::move(dir);
    }
    const auto accept = [](const std::string& key, const std::string& text) {
        return !key.empty() && key.size() <= QXAEnvConfig::kMaxKeyBytes &&
               text.size() <= QXAEnvConfig::kMaxValueBytes;
    };
    if (ReadTextMap(cursor, envtags::kVtGlobals, QXAEnvConfig::kMaxKeys, accept, built.globals_) != 0) {
        return -1;
    }
    value = std::move(built);
    return 0;
}

}  // namespace QXA
