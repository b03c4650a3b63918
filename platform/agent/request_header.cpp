/*
 * Turns a request's header, end mark and result into tagged messages and reads them back. The
 * encoders write what they are given; the checks sit in the decoder, which builds a local header,
 * tests its kind, base count and names in that order, and hands it out only when all of them pass.
 * A refusal comes back as a code and text that encodeRequestResult can carry to the peer.
 */
#include "platform/agent/request_header.h"

#include "platform/agent/error_tables.h"

namespace QXL {

bool isPlainFolderName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxRequestName)
        return false;
    for (const char c : name) {
        // Plain char may be signed: the byte 0xC3 would then compare as -61 and slip past the >=
        // 0x80 test, while unsigned it is 195 and is refused.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '/' || byte == 0 || byte >= 0x80)
            return false;
    }
    return true;
}

std::unique_ptr<QXLMessage> encodeRequestHeader(const RequestHeader& header) {
    auto message = std::make_unique<QXLMessage>();
    QXLMessageIterator values(*message);
    values.putValue(std::string(header.restore ? "restore" : "backup"), kTagRequestKind);
    values.putValue(header.container, kTagContainer);
    values.putValue(header.backup_id, kTagBackupId);
    // All bases share one tag, so their order in the message is the only record of the chain
    // order.
    for (const std::string& base : header.bases)
        values.putValue(base, kTagBaseId);
    return message;
}

bool decodeRequestHeader(QXLMessage& message, RequestHeader& out, QXLRequestErrorData& refusal) {
    QXLMessageIterator values(message);
    RequestHeader header;
    std::string kind;
    if (values.getValue(kind, kTagRequestKind) != 0 || (kind != "backup" && kind != "restore") ||
        values.getValue(header.container, kTagContainer) != 0 ||
        values.getValue(header.backup_id, kTagBackupId) != 0) {
        refusal = {kErrorParamRequired, "request header without kind, container or backup id"};
        return false;
    }
    // The kind is known to be one of the two words by now, so anything but "restore" means a
    // backup.
    header.restore = kind == "restore";
    header.bases = values.getValues(kTagBaseId);
    // 64 bases pass and 65 are refused, before any name is looked at; no bases at all is accepted.
    if (header.bases.size() > kMaxRequestBases) {
        refusal = {kErrorParamRequired, "more than " + std::to_string(kMaxRequestBases) +
                                            " bases in the request header"};
        return false;
    }
    // One bad name among container, backup id and bases refuses the whole header.
    bool plain = isPlainFolderName(header.container) && isPlainFolderName(header.backup_id);
    for (const std::string& base : header.bases)
        plain = plain && isPlainFolderName(base);
    if (!plain) {
        refusal = {kErrorNameRefused, "a container or backup name is not a plain folder name"};
        return false;
    }
    // Reached only after every check, so a refused header leaves out as the caller had it.
    out = std::move(header);
    return true;
}

std::unique_ptr<QXLMessage> encodeRequestEnd() {
    auto message = std::make_unique<QXLMessage>();
    QXLMessageIterator(*message).putEmptyValue(kTagRequestEnd);
    return message;
}

bool isRequestEnd(QXLMessage& message) {
    // Only the presence of the tag counts, since the end mark carries no value.
    return QXLMessageIterator(message).findValue(kTagRequestEnd) == 0;
}

std::unique_ptr<QXLMessage> encodeRequestResult(const QXLRequestErrorData& result) {
    auto message = std::make_unique<QXLMessage>();
    QXLMessageIterator values(*message);
    values.putValue(result.code, kTagResultCode);
    values.putValue(result.text, kTagResultText);
    return message;
}

bool decodeRequestResult(QXLMessage& message, QXLRequestErrorData& out) {
    QXLMessageIterator values(message);
    int code = 0;
    if (values.getValue(code, kTagResultCode) != 0)
        return false;
    std::string text;
    (void)values.getValue(text, kTagResultText);  // a result without text is whole
    out = {code, text};
    return true;
}

}  // namespace QXL
