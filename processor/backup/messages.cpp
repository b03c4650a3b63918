/*
 * Raises entries of the message table as engine events, handing level, module, code and pattern to
 * Processor::Message. The overloads differ only in how many arguments they forward, from none to
 * three, in placeholder order.
 */
#include "processor/backup/messages.h"

namespace DaProcessor {

void EmitMessage(const MessageText& message) {
    Processor::Message(message.level, message.module, message.code, nullptr,
                       Processor::String(message.pattern));
}

void EmitMessage(const MessageText& message, const Processor::Variant& arg0) {
    Processor::Message(message.level, message.module, message.code, nullptr,
                       Processor::String(message.pattern), arg0);
}

void EmitMessage(const MessageText& message, const Processor::Variant& arg0,
                 const Processor::Variant& arg1) {
    Processor::Message(message.level, message.module, message.code, nullptr,
                       Processor::String(message.pattern), arg0, arg1);
}

// kInternalError needs this form: with {1} at 0 the parenthesised {2} is dropped, with 5 it
// appears.
void EmitMessage(const MessageText& message, const Processor::Variant& arg0,
                 const Processor::Variant& arg1, const Processor::Variant& arg2) {
    Processor::Message(message.level, message.module, message.code, nullptr,
                       Processor::String(message.pattern), arg0, arg1, arg2);
}

}  // namespace DaProcessor
