// The two blocks a container backup leaves beside its archive, and the
// answer of getBackend: their tags, and their readers for whoever takes a
// block back from a message (a restore, a tool, the fuzz target).
//
// The node data block (QXLAnyData with tag kDataBlock) tells a restore where
// the container's files, configuration, templates, dump and quota belong and
// which back-end wrote the archive. The node backup writes its fields one by
// one in this order: kVeid, kOptionsText, kCompression, kConfigPath,
// kPrivateArea, kBackend, the attribute "lister" (back-end 0), kBrowsable
// (back-end 0), kLayout, kRootPath, kTemplateDir, kDumpFile (layout 3 or
// less, when there is a dump), kQuota (when the node's disk quota is on).
// Integers are plain values, texts base64. A failed check keeps the fields
// written before it.
//
// The metadata answer holds the backup's information under kInfo and the
// metadata block under kDataBlock: the collector's container description
// under kEnvList, then kIncludeList (items kIncludeItem, base64) and
// kExcludeList (the agent's exclude-list form). docs/container-backup-blocks.md
// is the reference.
//
// Everything in a block came over a message, so a reader bounds every text
// and list and checks every number before anybody uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/agent/agent_types.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/backup_options.h"
#include "platform/agent/records/info.h"
#include "platform/container/records/env_record.h"
#include "platform/container/records/env_tags.h"

namespace QXA::Jqr91 {

namespace blocktags {

inline constexpr int kDataBlock = 1307;  // also the metadata block and getBackend's answer
inline constexpr int kInfo = 1134;

inline constexpr int kVeid = 1002;
inline constexpr int kOptionsText = 1496;
inline constexpr int kCompression = 1983;
inline constexpr int kConfigPath = 1185;
inline constexpr int kPrivateArea = 1550;
inline constexpr int kBackend = 1771;
inline constexpr int kBrowsable = 1786;
inline constexpr int kLayout = 1223;
inline constexpr int kRootPath = 1549;
inline constexpr int kTemplateDir = 1226;
inline constexpr int kDumpFile = 2040;
inline constexpr int kQuota = 1811;

inline constexpr int kEnvList = QXA::envtags::kEnvItem;  // the collector's container record
inline constexpr int kIncludeList = 1980;
inline constexpr int kIncludeItem = 1156;
inline constexpr int kExcludeList = 1981;

}  // namespace blocktags

// The attribute of a browsable back-end's data block, and its value.
inline constexpr char kListerAttribute[] = "lister";
inline constexpr char kListerName[] = "quarvaneLinux";
// The metadata collector of this container type.
inline constexpr char kCollectorName[] = "quarvane";

// Bounds of a block's contents.
inline constexpr std::size_t kMaxBlockPathBytes = 4096;
inline constexpr std::size_t kMaxOptionsTextBytes = 64 * 1024;
inline constexpr std::size_t kMaxQuotaBytes = 16 * 1024 * 1024;

struct ContainerDataBlock {
    std::uint32_t veid = 0;
    std::string optionsText;
    std::int32_t compression = 0;
    std::string configPath;
    std::string privateArea;
    std::int32_t backend = 0;
    bool browsable = false;  // the "lister" attribute and kBrowsable
    std::int32_t layout = 0;
    std::string rootPath;
    std::string templateDir;
    std::optional<std::string> dumpFile;
    std::optional<std::string> quota;

    bool operator==(const ContainerDataBlock&) const = default;
};

// Reads a complete block. 0, or -1 with *error saying which field is
// missing, of the wrong type or out of bounds (*out unchanged): the
// container number 1 to 0x7fffffff; paths absolute, without NUL, at most
// kMaxBlockPathBytes; a layout of 0 or more; a browsable block carries both
// the attribute "quarvaneLinux" and kBrowsable = 1, any other back-end
// neither.
int readContainerDataBlock(QXL::QXLAnyData& block, ContainerDataBlock* out, std::string* error);
// Writes a complete block in the order above (a block read back comes out
// equal).
int writeContainerDataBlock(const ContainerDataBlock& in, QXL::QXLAnyData& block);

struct ContainerMetadata {
    QXL::QXLInfo info;
    QXL::QXLStringList includes;
    QXL::QXLExcludeList excludes;
    // The collector's record of the container (required).
    QXL::QXLEnvSP env;
};

// Reads getMetadata's answer (kInfo and kDataBlock at the cursor's node).
// 0, or -1 with *error (out unchanged).
int readContainerMetadata(QXL::QXLTreeIterator& cursor, ContainerMetadata* out, std::string* error);

// One text of a block as a restore reads it: base64-encoded as the writer
// puts it, or a plain text (blocks made by other means). 0, or non-zero when
// the tag is missing or holds another type; bounds are the caller's.
int getBlockText(const QXL::QXLTreeIterator& cursor, int tag, std::string& out);

// Writes the include list as the metadata block carries it.
int writeIncludeList(QXL::QXLTreeIterator& cursor, const QXL::QXLStringList& includes);

}  // namespace QXA::Jqr91
