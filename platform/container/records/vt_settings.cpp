#include "platform/container/records/vt_settings.h"

#include "platform/agent/tree/message_tree.h"
#include "platform/container/records/env_record.h"
#include "platform/container/records/env_tags.h"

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
    if (cursor.addChild(envtags::kVtGlobals) != 0) {
        return -1;
    }
    int result = 0;
    for (const auto& [key, text] : value.globals_) {
        if (cursor.addChild(key) != 0) {
            result = -1;
            break;
        }
        result = cursor.putValue(text, 0);
        cursor.leave();
        if (result != 0) {
            break;
        }
    }
    cursor.leave();
    return result;
}

int QXAVtSettings::Reader::read(QXL::QXLTreeIterator& cursor, QXAVtSettings& value) const {
    QXAVtSettings built;
    if (cursor.enterChild(envtags::kVtTemplateDir) == 0) {
        std::string dir;
        const int got = cursor.getValue(dir, 0);
        cursor.leave();
        if (got != 0 || dir.size() > QXAEnvConfig::kMaxValueBytes) {
            return -1;
        }
        built.template_dir_ = std::move(dir);
    }
    if (cursor.enterChild(envtags::kVtGlobals) == 0) {
        int result = 0;
        if (cursor.enterFirstChild() == 0) {
            do {
                const QXL::QXLTreeNode& node = cursor.current();
                std::string text;
                if (!node.named || node.name.empty() || node.name.size() > QXAEnvConfig::kMaxKeyBytes ||
                    built.globals_.size() >= QXAEnvConfig::kMaxKeys || cursor.getValue(text, 0) != 0 ||
                    text.size() > QXAEnvConfig::kMaxValueBytes) {
                    result = -1;
                    break;
                }
                built.globals_[node.name] = std::move(text);
            } while (cursor.nextSibling() == 0);
            cursor.leave();
        }
        cursor.leave();
        if (result != 0) {
            return -1;
        }
    }
    value = std::move(built);
    return 0;
}

}  // namespace QXA
