// The deferred file operations: `file_delete` and `file_rename` carry a name
// buffer (property_access.cpp passes its ownership to the history), and
// `file_start` marks where the recorded operations begin. Outside a replay of
// the history these writes only leave their records.
#include "da_api/property_context.h"
#include "da_api/property_table.h"

namespace DaApi {

namespace {

da_value WriteFileOperation(da_value) {
    return 0;
}

}  // namespace

void AddFileOperationProperties(property_table& table) {
    table[DAP_FILE_START] = {family::file_operations, nullptr, &WriteFileOperation};
    table[DAP_FILE_DELETE] = {family::file_operations, nullptr, &WriteFileOperation};
    table[DAP_FILE_RENAME] = {family::file_operations, nullptr, &WriteFileOperation};
}

}  // namespace DaApi
