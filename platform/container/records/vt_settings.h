// The node's virtualization settings as the container manager answers them
// (QXA::QXAVtSettings): the template area and the node's global container
// parameters ("dumpdir", "disk_quota", "ve_private", "ve_root", ...). A
// missing parameter reads as the empty text, as on the agent, so callers
// test values rather than presence. Read from a message, the record is
// bounded like a container's configuration.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/agent/binding/writer_base.h"
#include "platform/container/registry/registry.h"

namespace QXL {
class QXLTreeIterator;
}

namespace QXA {

class QXAVtSettings {
public:
    QXAVtSettings() = default;
    // The settings of the node's settings file (an empty template directory
    // there is no template directory).
    static QXAVtSettings fromNodeSettings(const ContainerPlatform::NodeSettings& settings);

    // The template area; empty when the node has none.
    const std::optional<std::string>& templateDir() const noexcept { return template_dir_; }
    void setTemplateDir(std::optional<std::string> dir) { template_dir_ = std::move(dir); }

    // globals()[key], "" when absent. Keys are lower case.
    std::string global(const std::string& key) const;
    const std::map<std::string, std::string>& globals() const noexcept { return globals_; }
    void setGlobal(const std::string& key, const std::string& value) { globals_[key] = value; }

    bool operator==(const QXAVtSettings&) const = default;

    struct Writer : QXL::QXLWriterBase {
        int write(QXL::QXLTreeIterator& cursor, const QXAVtSettings& value) const;
    };
    struct Reader {
        explicit Reader(QXL::QXLReaderFlags flag_ = QXL::kReaderRequired) : flag(flag_) {}
        int read(QXL::QXLTreeIterator& cursor, QXAVtSettings& value) const;
        QXL::QXLReaderFlags flag;
    };

private:
    std::optional<std::string> template_dir_;
    std::map<std::string, std::string> globals_;
};

}  // namespace QXA
