// Fuzz target: the stand-in's request header, end and result as a backup
// node reads them from a container node. A header that is taken names only
// plain folder names, and writes back to a header that reads the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/assert.h"
#include "platform/agent/message_codec.h"
#include "platform/agent/request_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QXL::QXLMessage message;
    std::string why;
    if (!QXL::decodePayload(reinterpret_cast<const char*>(data), size, message, why))
        return 0;
    QXL::RequestHeader header;
    QXL::QXLRequestErrorData refusal;
    if (QXL::decodeRequestHeader(message, header, refusal)) {
        QVA_ASSERT(QXL::isPlainFolderName(header.container));
        QVA_ASSERT(QXL::isPlainFolderName(header.backup_id));
        QVA_ASSERT(header.bases.size() <= QXL::kMaxRequestBases);
        for (const std::string& base : header.bases)
            QVA_ASSERT(QXL::isPlainFolderName(base));
        QXL::RequestHeader again;
        QVA_ASSERT(QXL::decodeRequestHeader(*QXL::encodeRequestHeader(header), again, refusal));
        QVA_ASSERT(again.container == header.container && again.bases == header.bases);
    } else {
        QVA_ASSERT(refusal.code != 0);
    }
    QXL::QXLRequestErrorData result;
    (void)QXL::decodeRequestResult(message, result);
    (void)QXL::isRequestEnd(message);
    return 0;
}
