/*
 * Converts a container's data block to and from ContainerDataBlock, and reads the metadata that
 * goes with it. The readers check presence, range and form of each value, fill a local result and
 * move it to the caller only when everything has passed, so a failure leaves *out untouched and
 * sets *error. The writer does no such checks, so its caller has to supply values the reader will
 * accept.
 */
#include "plugins/QXABackupCompat91/client/linux/container_blocks.h"

#include <utility>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/tree/message_tree.h"

namespace QXA::Jqr91 {

namespace {

// The cursor ends where it began. This tells an optional value that is absent, which is fine, from
// one that is present but unreadable, which is an error.
bool BlockHas(QXL::QXLTreeIterator& cursor, int tag) {
    if (cursor.enterChild(tag) != 0)
        return false;
    cursor.leave();
    return true;
}

// A text of exactly limit bytes still passes. A zero byte is refused, because the text would end
// early wherever it is used as a C string.
bool ReadText(QXL::QXLTreeIterator& cursor, int tag, std::size_t limit, std::string* out) {
    std::string text;
    if (cursor.getValueBase64(text, tag) != 0 || text.size() > limit ||
        text.find('\0') != std::string::npos)
        return false;
    *out = std::move(text);
    return true;
}

bool ReadPath(QXL::QXLTreeIterator& cursor, int tag, std::string* out) {
    std::string path;
    if (!ReadText(cursor, tag, kMaxBlockPathBytes, &path) || path.empty() || path.front() != '/')
        return false;
    *out = std::move(path);
    return true;
}

}  // namespace

// Base64 is tried first, and the plain form is read only when that fails. Failure is 1 here, not
// the -1 of the other functions.
int getBlockText(const QXL::QXLTreeIterator& cursor, int tag, std::string& out) {
    return cursor.getValueBase64(out, tag) == 0 || cursor.getValue(out, tag) == 0 ? 0 : 1;
}

int readContainerDataBlock(QXL::QXLAnyData& block, ContainerDataBlock* out, std::string* error) {
    using namespace blocktags;
    QXL::QXLTreeIterator cursor = block.getIterator();
    ContainerDataBlock read;
    // Read in a wider type so that the range is checked before the number is narrowed: 0, -1 and
    // 0x80000000 are all refused instead of wrapping.
    long long veid = 0;
    if (cursor.getValue(veid, kVeid) != 0 || veid < 1 || veid > 0x7fffffff) {
        *error = "no container number (1002) in the data block";
        return -1;
    }
    read.veid = static_cast<std::uint32_t>(veid);
    if (!ReadText(cursor, kOptionsText, kMaxOptionsTextBytes, &read.optionsText) ||
        cursor.getValue(read.compression, kCompression) != 0) {
        *error = "no options text (1496) or compression level (1983) in the data block";
        return -1;
    }
    if (!ReadPath(cursor, kConfigPath, &read.configPath) ||
        !ReadPath(cursor, kPrivateArea, &read.privateArea) ||
        !ReadPath(cursor, kRootPath, &read.rootPath) ||
        !ReadPath(cursor, kTemplateDir, &read.templateDir)) {
        *error = "a path of the data block (1185, 1550, 1549, 1226) is missing or not absolute";
        return -1;
    }
    if (cursor.getValue(read.backend, kBackend) != 0 || cursor.getValue(read.layout, kLayout) != 0 ||
        read.layout < 0) {
        *error = "no back-end (1771) or layout (1223) in the data block";
        return -1;
    }
    std::string lister;
    const bool hasLister = cursor.getAttribute(kListerAttribute, lister) == 0;
    int browsable = 0;
    const bool hasBrowsable = BlockHas(cursor, kBrowsable);
    if (hasBrowsable && cursor.getValue(browsable, kBrowsable) != 0) {
        *error = "the browsing mark (1786) is not a number";
        return -1;
    }
    read.browsable = hasLister;
    // Back-end 0 needs the attribute with the expected name and a mark of 1, any other number
    // needs neither. So back-end 2 with a mark of 1 is refused, and so is back-end 0 without the
    // attribute.
    if (hasLister != hasBrowsable || (hasLister && (lister != kListerName || browsable != 1)) ||
        (read.backend == 0) != hasLister) {
        *error = "the lister attribute and 1786 do not agree with the back-end";
        return -1;
    }
    if (BlockHas(cursor, kDumpFile)) {
        std::string dump;
        if (!ReadPath(cursor, kDumpFile, &dump)) {
            *error = "the dump file (2040) is not an absolute path";
            return -1;
        }
        read.dumpFile = std::move(dump);
    }
    if (BlockHas(cursor, kQuota)) {
        std::string quota;
        if (!ReadText(cursor, kQuota, kMaxQuotaBytes, &quota)) {
            *error = "the quota dump (1811) is not a text of at most 16 MiB";
            return -1;
        }
        read.quota = std::move(quota);
    }
    *out = std::move(read);
    return 0;
}

int writeContainerDataBlock(const ContainerDataBlock& in, QXL::QXLAnyData& block) {
    using namespace blocktags;
    QXL::QXLTreeIterator cursor = block.getIterator();
    // The single | runs every write even after one has failed, where || would stop at the first
    // success or failure it could decide on.
    int failed = cursor.putValue(in.veid, kVeid) | cursor.putValueBase64(in.optionsText, kOptionsText) |
                 cursor.putValue(in.compression, kCompression) |
                 cursor.putValueBase64(in.configPath, kConfigPath) |
                 cursor.putValueBase64(in.privateArea, kPrivateArea) |
                 cursor.putValue(in.backend, kBackend);
    // Only browsable decides here, not the back-end. A caller must set it exactly when backend is
    // 0, or readContainerDataBlock will refuse the block.
    if (in.browsable)
        failed |= cursor.setAttribute(kListerAttribute, kListerName) | cursor.putValue(1, kBrowsable);
    failed |= cursor.putValue(in.layout, kLayout) | cursor.putValueBase64(in.rootPath, kRootPath) |
              cursor.putValueBase64(in.templateDir, kTemplateDir);
    if (in.dumpFile)
        failed |= cursor.putValueBase64(*in.dumpFile, kDumpFile);
    if (in.quota)
        failed |= cursor.putValueBase64(*in.quota, kQuota);
    return failed != 0 ? -1 : 0;
}

// Each include becomes an item with a Base64 value, which readContainerMetadata reads back from
// inside the item with tag 0.
int writeIncludeList(QXL::QXLTreeIterator& cursor, const QXL::QXLStringList& includes) {
    using Item = QXL::QXLWriterSimple<std::string, QXL::QXLCursorMember::PutValueBase64>;
    return QXL::putObject(cursor, includes, QXL::QXLWriterListT<Item>(blocktags::kIncludeItem),
                          blocktags::kIncludeList);
}

// The cursor must stand where the backup information and the data block are children. Once the
// data block is entered, each way out leaves it again, so the caller's cursor is back at its
// start.
int readContainerMetadata(QXL::QXLTreeIterator& cursor, ContainerMetadata* out, std::string* error) {
    using namespace blocktags;
    ContainerMetadata read;
    if (QXL::getObj(cursor, read.info, kInfo) != 0) {
        *error = "no backup information (1134) in the metadata";
        return -1;
    }
    if (cursor.enterChild(kDataBlock) != 0) {
        *error = "no metadata block (1307)";
        return -1;
    }
    QXL::QXLEnvList records;
    // Exactly one record is accepted; none or two make the metadata invalid.
    if (QXL::QXLEnvListReader(kEnvList).read(cursor, records) != 0 || records.size() != 1) {
        cursor.leave();
        *error = "the metadata block holds no single container record (1624) that reads";
        return -1;
    }
    read.env = records.front();
    int result = 0;
    // The list must be present but may have no items, which gives empty includes. A missing list
    // is an error.
    if (cursor.enterChild(kIncludeList) == 0) {
        if (cursor.enterFirstItem(kIncludeItem) == 0) {
            do {
                std::string path;
                // The count is tested before the item is read, so a list of exactly
                // kMaxBackupListItems passes and one more fails. The loop breaks instead of
                // returning, so that the item and the list are still left below.
                if (read.includes.size() >= QXL::kMaxBackupListItems ||
                    !ReadText(cursor, 0, kMaxBlockPathBytes, &path)) {
                    result = -1;
                    break;
                }
                read.includes.push_back(std::move(path));
            } while (cursor.nextItem(kIncludeItem) == 0);
            cursor.leave();
        }
        cursor.leave();
    } else {
        result = -1;
    }
    if (result != 0) {
        cursor.leave();
        *error = "the include list (1980) is missing or holds an item that is not a path text";
        return -1;
    }
    if (QXL::getObj(cursor, read.excludes, kExcludeList) != 0) {
        cursor.leave();
        *error = "the exclude list (1981) is missing or holds an item that is not a path text";
        return -1;
    }
    cursor.leave();
    *out = std::move(read);
    return 0;
}

}  // namespace QXA::Jqr91
