// The messenger's texts and its operations that need no messenger object.
#include "processor/format/messenger_texts.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>

#include "common/event_log.h"
#include "common/line_tag.h"
#include "processor/format/form_msi.h"
#include "processor/format/message.h"
#include "processor/process/messenger.h"

namespace Processor {

const char16_t TEXT_BUTTON_OK[] = u"O&K";
const char16_t TEXT_BUTTON_YES[] = u"&Yes";
const char16_t TEXT_BUTTON_NO[] = u"&No";
const char16_t TEXT_BUTTON_REBOOT[] = u"Re&boot";
const char16_t TEXT_BUTTON_RETRY[] = u"&Retry";
const char16_t TEXT_BUTTON_IGNORE[] = u"&Ignore";
const char16_t TEXT_BUTTON_IGNORE_ALL[] = u"Ignore &All";
const char16_t TEXT_BUTTON_QUIT[] = u"&Quit";
const char16_t TEXT_BUTTON_CANCEL[] = u"&Cancel";
const char16_t TEXT_BUTTON_ENTER[] = u"Enter";
const char16_t TEXT_MESSAGE_USER_QUERY_FORMAT[] = u"{0}: {1}";
const char16_t TEXT_MESSAGE_USER_REPLAY_FORMAT[] = u"{0}: User replied: {1}";

namespace {

using Params = ShowMessageParams;

// The button loops shift one bit left from here up to kLastButton, so a button whose bit lies
// outside this range is neither listed nor found by its key.
constexpr unsigned kFirstButton = Params::BUTTON_OK;
constexpr unsigned kLastButton = Params::BUTTON_CANCEL;

// The order in which the default-button position counts the buttons offered.
constexpr unsigned kDefaultButtonOrder[] = {
    Params::BUTTON_OK,     Params::BUTTON_YES,    Params::BUTTON_QUIT,       Params::BUTTON_REBOOT,
    Params::BUTTON_RETRY,  Params::BUTTON_IGNORE, Params::BUTTON_IGNORE_ALL, Params::BUTTON_NO,
    Params::BUTTON_CANCEL, Params::BUTTON_USER1,  Params::BUTTON_USER2,      Params::BUTTON_USER3,
    Params::BUTTON_USER4,
};

// The caption of one button bit; empty for a bit without a caption.
String GetButtonText(unsigned bit) {
    switch (bit) {
        case Params::BUTTON_OK:
            return TEXT_BUTTON_OK;
        case Params::BUTTON_YES:
            return TEXT_BUTTON_YES;
        case Params::BUTTON_NO:
            return TEXT_BUTTON_NO;
        case Params::BUTTON_REBOOT:
            return TEXT_BUTTON_REBOOT;
        case Params::BUTTON_RETRY:
            return TEXT_BUTTON_RETRY;
        case Params::BUTTON_IGNORE:
            return TEXT_BUTTON_IGNORE;
        case Params::BUTTON_IGNORE_ALL:
            return TEXT_BUTTON_IGNORE_ALL;
        case Params::BUTTON_QUIT:
            return TEXT_BUTTON_QUIT;
        case Params::BUTTON_CANCEL:
            return TEXT_BUTTON_CANCEL;
        default:
            return String();
    }
}

// The unit after the first "&"; 0 when there is none.
char16_t GetButtonKey(const String& text) {
    // "Re&boot" gives "b"; a caption that ends in "&" has no key, like one without any "&".
    const int amp = text.indexOf(u'&');
    if (amp < 0 || amp + 1 >= text.length())
        return 0;
    return text.charAt(amp + 1);
}

Common::EventLevel GetEventLevelt(unsigned flags) {
    // The kind is a value within the mask, not a set of bits. Questions are logged as warnings,
    // and an unlisted kind drops to the debug level.
    switch (flags & Params::KIND_MASK) {
        case Params::KIND_ERROR:
            return Common::EventError;
        case Params::KIND_INFORMATION:
            return Common::EventInformation;
        case Params::KIND_QUESTION:
        case Params::KIND_WARNING:
            return Common::EventWarning;
        default:
            return Common::EventDebug;
    }
}

// Removes every "&"; with `upperKeys` the unit after each "&" becomes upper
// case.
void ApplyKeys(String& text, bool upperKeys) {
    String out;
    for (int i = 0; i < text.length(); ++i) {
        const char16_t unit = text.charAt(i);
        if (unit != u'&') {
            out.append(unit);
        } else if (upperKeys && i + 1 < text.length()) {
            // The increment consumes the key together with its "&"; otherwise the next round would
            // append it a second time. "re&boot" gives "reBoot".
            out.append(static_cast<char16_t>(u_toupper(text.charAt(++i))));
        }
    }
    text = out;
}

}  // namespace

// The position counts only the buttons present in `flags`, in the order of kDefaultButtonOrder and
// not by bit value. With Yes, No and Cancel offered, position 0 is Yes, 1 is No and 2 is Cancel;
// position 3 runs past the offered buttons and gives 0.
unsigned Messenger::GetDefaultButton(unsigned flags) {
    unsigned position = (flags & Params::DEFAULT_BUTTON_MASK) >> Params::DEFAULT_BUTTON_SHIFT;
    for (const unsigned bit : kDefaultButtonOrder) {
        if ((flags & bit) == 0)
            continue;
        if (position == 0)
            return bit;
        --position;
    }
    return 0;
}

// Lists the buttons by ascending bit, separated by "/". Reboot as the only and default button,
// with all three mode bits, grows to "Re&boot(&Enter)/", is lowered to "re&boot(&enter)/" and ends
// as "reBoot(Enter)". Without BUTTON_TEXT_KEYS the "&" marks stay in the text and BUTTON_TEXT_CASE
// has no effect.
void Messenger::GetButtonText(String& out, unsigned buttons, unsigned mode) {
    out.clear();
    const unsigned defaultButton = GetDefaultButton(buttons);
    for (unsigned bit = kFirstButton; bit <= kLastButton; bit <<= 1) {
        if ((buttons & bit) == 0)
            continue;
        // The qualification is needed: inside Messenger the member of the same name hides the free
        // function.
        out.append(::Processor::GetButtonText(bit));
        if ((mode & BUTTON_TEXT_DEFAULT) != 0 && bit == defaultButton) {
            out.append(u'(');
            if ((mode & BUTTON_TEXT_KEYS) != 0)
                out.append(u'&');
            out.append(String(TEXT_BUTTON_ENTER));
            out.append(u')');
        }
        out.append(u'/');
    }
    if ((mode & BUTTON_TEXT_KEYS) != 0) {
        const bool upperKeys = (mode & BUTTON_TEXT_CASE) != 0;
        // The root locale: the captions are not words of the user's language.
        if (upperKeys)
            out.toLower(icu::Locale::getRoot());
        // Has to follow the lowering, which needs the "&" marks still in place and would undo the
        // capital keys if it came later.
        ApplyKeys(out, upperKeys);
    }
    // Empty means that no bit of the button range was set; otherwise the "/" after the last button
    // is cut off.
    if (out.empty())
        out = u"None";
    else
        out.truncate(out.length() - 1);
}

// Finds the offered button whose caption key equals `key`, ignoring case, so "b" and "B" both
// choose Reboot. The keys of the present captions all differ; if a new caption repeated one, the
// button with the higher bit could not be reached by key while both are offered.
unsigned Messenger::GetButtonCode(const ShowMessageParams& params, char16_t key) {
    for (unsigned bit = kFirstButton; bit <= kLastButton; bit <<= 1) {
        if ((params.flags & bit) == 0)
            continue;
        const char16_t own = GetButtonKey(::Processor::GetButtonText(bit));
        // A button without a key is never chosen by one.
        if (own != 0 &&
            u_foldCase(own, U_FOLD_CASE_DEFAULT) == u_foldCase(key, U_FOLD_CASE_DEFAULT))
            return bit;
    }
    return 0;
}

// Short text "Setup", text "Continue?" and a Reboot button give "Setup", a line break and
// "Continue?: reBoot". The default button is not marked, as BUTTON_TEXT_DEFAULT is not passed.
String Messenger::FormatMessage(const ShowMessageParams& params) {
    String question(params.short_text);
    question.append(u'\n');
    question.append(params.text);
    String buttons;
    GetButtonText(buttons, params.flags, BUTTON_TEXT_KEYS | BUTTON_TEXT_CASE);
    return DoMessageFormat(TEXT_MESSAGE_USER_QUERY_FORMAT, question, buttons);
}

// Works in place and removes each stretch from a "<" to the next ">". A later "<" replaces the
// remembered start, so "a<b<c>" becomes "a<b"; a "<" that is never closed and a ">" without a
// start remain as text.
void Messenger::RemoveFormat(String& text) {
    int column = 0;
    int tagStart = -1;
    int i = 0;
    while (i < text.length()) {
        const char16_t unit = text.charAt(i);
        if (unit == u'>' && tagStart >= 0) {
            // The markup goes; the scan goes on where it began, and this step
            // counts no column.
            text.remove(tagStart, i - tagStart + 1);
            i = tagStart;
            tagStart = -1;
            continue;
        }
        // An early tab is doubled: "ab<tab>c" gets two tabs. Without the extra step over the
        // inserted one, the next round would meet the old tab and double it again. The pair counts
        // as one column.
        if (unit == u'\t' && column <= 7) {
            text.insert(i, u'\t');
            ++i;  // on the tab that was there
        } else if (unit == u'\n') {
            column = 0;
        } else if (unit == u'<') {
            tagStart = i;
        }
        ++column;
        ++i;
    }
}

void Messenger::LogMessage(const ShowMessageParams& params) {
    const Common::EventLevel level = GetEventLevelt(params.flags);
    // Spares the formatting of a message that would be dropped.
    if (level < Common::GetTraceLevel())
        return;
    // The finished text goes to the overload without arguments, so braces in the question are not
    // read as placeholders a second time.
    Message(level, Common::GetModuleCode(params.code), Common::GetErrorCode(params.code), nullptr,
            FormatMessage(params));
}

// `answer` is a button bit as in the flags; an answer of 0 is logged as "None". The question is
// formatted again with all its offered buttons, so the entry shows both the choice and what was
// chosen.
void Messenger::LogUserReplay(const ShowMessageParams& params, unsigned answer) {
    if (Common::EventInformation < Common::GetTraceLevel())
        return;
    String buttons;
    GetButtonText(buttons, answer, BUTTON_TEXT_KEYS | BUTTON_TEXT_CASE);
    Message(Common::EventInformation, Common::GetModuleCode(params.code),
            Common::GetErrorCode(params.code), nullptr, TEXT_MESSAGE_USER_REPLAY_FORMAT,
            FormatMessage(params), buttons);
}

}  // namespace Processor
