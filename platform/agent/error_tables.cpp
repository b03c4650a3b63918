/*
 * Fills two lookup tables from agent error code to fixed text. The values point to string
 * literals, which live as long as the process and are not freed by a reader.
 */
#include "platform/agent/error_tables.h"

namespace QXL {

std::map<int, const char*> QXLLibErrors = {
    {kErrorConnectionTimeout, "Timed out waiting for the peer node"},
    {kErrorCancelled, "The request was cancelled"},
    {kErrorConnectionLost, "The connection to the peer node was lost"},
};

// Keep the codes distinct: a map holds one row per key, so a repeated code would lose one text.
std::map<int, const char*> QXLErrors = {
    {kErrorDiskFull, "Not enough free space on the disk"},
    {kErrorOutOfMemory, "Not enough memory"},
    {kErrorParamRequired, "param required"},
    {kErrorNameRefused, "A name in the request is not allowed"},
    {kErrorBackupNotFound, "The backup does not exist"},
    {kErrorBackupExists, "The backup exists already"},
    {kErrorStorage, "The backup storage could not be prepared"},
    {kErrorRightRefused, "The right is refused"},
    {kErrorUnsupportedCommand, "unsupported command"},
    {kErrorUnknownOperator, "unknown operator"},
    {kErrorMalformedRequest, "malformed request"},
    {kErrorDataChannel, "data channel refused"},
    {kErrorNotBuilt, "not built"},
};

}  // namespace QXL
