/*
 * Turns an item's type into a fixed word, testing the folder range first and then the single
 * types.
 */
#include "tools/support/item_kind.h"

namespace tools {

const char* KindName(file_type type) {
    // Without this test the folder types would reach the default and print as "other".
    if (type >= FILE_TYPE_DIRECTORY) {
        return "dir";
    }
    switch (type) {
        case FILE_TYPE_REGULAR:
            return "file";
        case FILE_TYPE_SYMLINK:
            return "link";
        case FILE_TYPE_FIFO:
            return "fifo";
        case FILE_TYPE_SOCKET:
            return "socket";
        case FILE_TYPE_CHAR_DEVICE:
            return "chardev";
        case FILE_TYPE_BLOCK_DEVICE:
            return "blockdev";
        default:
            return "other";
    }
}

}  // namespace tools
