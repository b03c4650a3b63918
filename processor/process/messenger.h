// Messages and questions an operation puts to the user.
//
// A messenger shows a message and answers with the bit of the button chosen
// (0: no answer). Its log operations write the message, and the answer the
// user gave, as events; the static helpers turn a message into text.
#pragma once

#include "processor/gc/autoref.h"
#include "processor/process/progress_records.h"
#include "processor/utils/string.h"

namespace Processor {

class Messenger : public virtual Interface {
    PROCESSOR_INTERFACE(Messenger, IfaceId::Messenger)

    using ShowMessageParams = ::Processor::ShowMessageParams;

    // Modes of GetButtonText; they combine.
    enum : unsigned {
        BUTTON_TEXT_KEYS = 1,     // handle the "&" that marks a button's key
        BUTTON_TEXT_CASE = 2,     // with KEYS: keys in upper case, the rest lower
        BUTTON_TEXT_DEFAULT = 4,  // mark the default button "(Enter)"
    };

    // Shows the message and answers the bit of the button chosen.
    virtual unsigned ShowMessage(const ShowMessageParams& params) = 0;
    // Raises the message as one event whose level follows its kind and whose
    // module and number are those of its code.
    virtual void LogMessage(const ShowMessageParams& params);
    // Raises an information event with the message and the user's answer.
    virtual void LogUserReplay(const ShowMessageParams& params, unsigned answer);
    // From now on, answer questions with this button bit without asking; 0
    // asks again. The engine bridge's messenger ignores it.
    virtual void SetAutoAnswer(unsigned answer) = 0;
    // Shows whatever the messenger still holds back. The engine bridge's
    // messenger ignores it.
    virtual void Flush() = 0;

    // The short text and the text on two lines, then ": " and the buttons
    // offered ("Reboot now?\nIt needs a reboot.: reBoot/Cancel").
    static String FormatMessage(const ShowMessageParams& params);
    // The captions of the buttons among `buttons`, in ascending bit order,
    // joined by "/"; "None" when there is none. `buttons` may carry the
    // default-button position.
    static void GetButtonText(String& out, unsigned buttons, unsigned mode);
    // The bit of the default button named by the position in `flags`; 0 when
    // fewer buttons are offered.
    static unsigned GetDefaultButton(unsigned flags);
    // The bit of the offered button whose key is `key`, whatever its case; 0
    // when none has that key.
    static unsigned GetButtonCode(const ShowMessageParams& params, char16_t key);
    // Prepares a text with markup for a plain console: removes "<...>" tags
    // and doubles a tab that stands in the first eight columns.
    static void RemoveFormat(String& text);
};

}  // namespace Processor
