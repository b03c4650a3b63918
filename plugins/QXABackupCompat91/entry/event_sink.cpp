/*
 * Hands out a callback that writes an engine event to the agent's log, first its numbers and then
 * its text converted from UTF-16. The level test comes first, so a dropped event costs neither a
 * logger nor a converter.
 */
#include "plugins/QXABackupCompat91/entry/event_sink.h"

#include <unicode/ucnv.h>

#include <vector>

#include "platform/agent/logger.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"

namespace QXA::Jqr91 {

namespace {

constexpr int kEventDebugLevel = 4;

void onDravlinEvent(Common::EventLevel level, unsigned module, unsigned code, const char16_t* text,
                    void* data, unsigned data_size) {
    if (QXL::debug_level.load(std::memory_order_relaxed) < kEventDebugLevel)
        return;
    const QXL::Logger log = QXL::Log2("QXABackupCompat91", __FILE__, __LINE__, __func__, "");
    log.put("Dravlin reports: module %d, error %d", static_cast<int>(module), static_cast<int>(code));
    if (text == nullptr)
        return;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(QXLUTF8EncodingStr, &status);
    if (U_FAILURE(status))
        return;
    // First the length, then the bytes into a zero-filled buffer one longer.
    const int32_t length = ucnv_fromUChars(converter, nullptr, 0, text, -1, &status);
    // Measuring with no buffer normally ends in the overflow status, which is expected here. It
    // must be reset, because ICU calls return at once when handed a failure status. For "abc" the
    // length is 3 and the buffer 4 bytes, leaving room for the terminating zero.
    if (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status)) {
        status = U_ZERO_ERROR;
        std::vector<char> bytes(static_cast<std::size_t>(length) + 1, '\0');
        ucnv_fromUChars(converter, bytes.data(), length + 1, text, -1, &status);
        if (U_SUCCESS(status))
            log.put("Dravlin says: %s", bytes.data());
    }
    // Reached whether or not the conversion worked, so the converter is released on both paths.
    ucnv_close(converter);
}

}  // namespace

Common::EventSinkW dravlinEventSink() {
    return &onDravlinEvent;
}

}  // namespace QXA::Jqr91
