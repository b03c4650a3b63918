/*
 * Turns a pattern and its arguments into one engine event. The Message overloads only pack their
 * arguments into an array and hand it to MessageEx, which checks the level, formats the text and
 * raises the event. A change to any of these steps in MessageEx therefore reaches every overload.
 */
#include "processor/format/message.h"

#include "processor/format/form_msi.h"

namespace Processor {

void MessageEx(Common::EventLevel level, unsigned module, unsigned code, const void* data,
               const String& pattern, const Variant* args, int count) {
    if (level < Common::GetTraceLevel())
        return;
    // The per-thread formatter of DoMessageFormat behaves as a new one would.
    const String text = count == 0 ? pattern : DoMessageFormat(pattern, args, count);
    Common::Event(level, module, code, text.c_str(), const_cast<void*>(data), 0);
}

void Message(Common::EventLevel level, unsigned module, unsigned code, const void* data,
             const String& text) {
    // The count of 0 makes MessageEx skip the formatter, so braces in a ready text, such as a path
    // containing "{0}", come out unchanged.
    MessageEx(level, module, code, data, text, nullptr, 0);
}

void Message(Common::EventLevel level, unsigned module, unsigned code, const void* data,
             const String& pattern, const Variant& arg0) {
    MessageEx(level, module, code, data, pattern, &arg0, 1);
}

void Message(Common::EventLevel level, unsigned module, unsigned code, const void* data,
             const String& pattern, const Variant& arg0, const Variant& arg1) {
    const Variant args[] = {arg0, arg1};
    MessageEx(level, module, code, data, pattern, args, 2);
}

void Message(Common::EventLevel level, unsigned module, unsigned code, const void* data,
             const String& pattern, const Variant& arg0, const Variant& arg1, const Variant& arg2) {
    const Variant args[] = {arg0, arg1, arg2};
    MessageEx(level, module, code, data, pattern, args, 3);
}

}  // namespace Processor
