/*
 * Checks the texts a messenger builds for a question and the events it logs. The flags of
 * ShowMessageParams combine message kind, offered buttons and default position; the static
 * Messenger functions turn them into button lists, find the button for a key or for the default
 * position, and strip markup. ScriptedMessenger runs these steps in the order of a real dialog:
 * log the question, build the prompt, choose the answer, log the reply. The logging tests then
 * compare the captured events, whose level follows from the kind.
 */
#include "processor/format/messenger_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "common/line_tag.h"
#include "processor/process/messenger.h"
#include "tests/support/event_capture.h"
#include "tests/support/icu_locale.h"

namespace {

using Processor::Messenger;
using Processor::String;
using Params = Processor::ShowMessageParams;

// The position counts from 0 among the offered buttons, not among all existing ones. It is
// combined with the button flags by "|".
constexpr unsigned Default(unsigned position) {
    return position << Params::DEFAULT_BUTTON_SHIFT;
}

// A messenger that keeps the default texts and logs: it answers with the
// button whose key it is given, or with the default button for no key.
class ScriptedMessenger : public virtual Messenger {
    PROCESSOR_IMPLEMENTS(Messenger)

  public:
    explicit ScriptedMessenger(char16_t key) : key_(key) {}

    // The question has to be logged before the answer, since the log test expects the two events
    // in this order.
    unsigned ShowMessage(const ShowMessageParams& params) override {
        LogMessage(params);
        // All three options together give prompts such as "reBoot/Cancel(Enter)".
        GetButtonText(prompt, params.flags,
                      BUTTON_TEXT_KEYS | BUTTON_TEXT_CASE | BUTTON_TEXT_DEFAULT);
        // A key that belongs to no offered button gives 0, which the reply text shows as "None".
        // Such a key does not fall back to the default button.
        const unsigned answer =
            key_ != 0 ? GetButtonCode(params, key_) : GetDefaultButton(params.flags);
        LogUserReplay(params, answer);
        return answer;
    }
    void SetAutoAnswer(unsigned) override {}
    void Flush() override {}

    // Kept from the last ShowMessage so that a test can compare it.
    String prompt;

  private:
    char16_t key_;
};

// The mode is a set of bits: 1 removes the "&" before the key letter, 2 together with 1 shows that
// letter by its case, and 4 appends "(Enter)" to the default button. With mode 3 the caption "O&K"
// becomes "oK": the key letter is upper case and the others are lower case.
TEST(MessengerTextsTest, ButtonListsFollowTheModes) {
    struct Case {
        unsigned buttons;
        unsigned mode;
        const char16_t* text;
    };
    // The order of the list is fixed and does not depend on how the flags were combined. Kind,
    // engine and default bits are no buttons, so flags holding nothing else give "None".
    const Case cases[] = {
        {.buttons = Params::BUTTON_YES | Params::BUTTON_NO, .mode = 3, .text = u"Yes/No"},
        {.buttons = Params::BUTTON_YES | Params::BUTTON_NO | Default(1),
         .mode = 7,
         .text = u"Yes/No(Enter)"},
        {.buttons = Params::BUTTON_OK, .mode = 3, .text = u"oK"},
        {.buttons = Params::BUTTON_REBOOT, .mode = 3, .text = u"reBoot"},
        {.buttons = Params::BUTTON_IGNORE_ALL, .mode = 3, .text = u"ignore All"},
        {.buttons = Params::BUTTON_RETRY | Params::BUTTON_IGNORE | Params::BUTTON_IGNORE_ALL |
                    Params::BUTTON_CANCEL,
         .mode = 3,
         .text = u"Retry/Ignore/ignore All/Cancel"},
        {.buttons = Params::BUTTON_QUIT | Params::BUTTON_CANCEL,
         .mode = 7,
         .text = u"Quit(Enter)/Cancel"},
        {.buttons = 0, .mode = 3, .text = u"None"},
        {.buttons = Params::KIND_ERROR | Params::ENGINE_MESSAGE | Default(3),
         .mode = 7,
         .text = u"None"},
        // Without key handling the captions stay as written.
        {.buttons = Params::BUTTON_YES | Params::BUTTON_NO, .mode = 0, .text = u"&Yes/&No"},
        {.buttons = Params::BUTTON_OK | Params::BUTTON_CANCEL,
         .mode = 4,
         .text = u"O&K(Enter)/&Cancel"},
        // Keys alone: the "&" goes, the case stays.
        {.buttons = Params::BUTTON_OK | Params::BUTTON_REBOOT, .mode = 1, .text = u"OK/Reboot"},
        {.buttons = Params::BUTTON_NO | Params::BUTTON_YES | Default(1),
         .mode = 5,
         .text = u"Yes/No(Enter)"},
    };
    for (const Case& c : cases) {
        // The old content must be replaced; appending would leave "left over" in front of the
        // list.
        String out(u"left over");
        Messenger::GetButtonText(out, c.buttons, c.mode);
        EXPECT_EQ(out, String(c.text)) << std::hex << c.buttons << " mode " << c.mode;
    }
}

TEST(MessengerTextsTest, DefaultButtonCountsInItsOwnOrder) {
    struct Case {
        unsigned flags;
        unsigned button;
    };
    // The position is counted over the offered buttons in the order given below. With OK, Yes and
    // No offered, position 2 skips OK and Yes and gives No. With only Quit and Cancel, position 2
    // lies past the end and gives 0.
    const Case cases[] = {
        {Params::BUTTON_QUIT | Params::BUTTON_CANCEL, Params::BUTTON_QUIT},
        {Params::BUTTON_QUIT | Params::BUTTON_CANCEL | Default(1), Params::BUTTON_CANCEL},
        {Params::BUTTON_QUIT | Params::BUTTON_CANCEL | Default(2), 0},
        // OK, Yes, Quit, Reboot, Retry, Ignore, Ignore all, No, Cancel, then
        // the four further buttons.
        {Params::BUTTON_NO | Params::BUTTON_YES | Params::BUTTON_OK | Default(2),
         Params::BUTTON_NO},
        {Params::BUTTON_REBOOT | Params::BUTTON_QUIT | Default(1), Params::BUTTON_REBOOT},
        {Params::BUTTON_USER1 | Params::BUTTON_CANCEL | Default(1), Params::BUTTON_USER1},
        {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Messenger::GetDefaultButton(c.flags), c.button) << std::hex << c.flags;
}

TEST(MessengerTextsTest, KeysFindTheirButtonWhateverTheCase) {
    Params params;
    params.flags = Params::BUTTON_YES | Params::BUTTON_REBOOT | Params::BUTTON_IGNORE |
                   Params::BUTTON_IGNORE_ALL | Params::BUTTON_USER1;
    struct Case {
        char16_t key;
        unsigned button;
    };
    // A button answers to its key letter and not to its first one: "b" means Reboot, and "i" means
    // Ignore although "ignore All" starts with the same letter. Another letter of a caption, such
    // as the "e" of Yes, matches nothing.
    const Case cases[] = {
        {u'y', Params::BUTTON_YES},
        {u'Y', Params::BUTTON_YES},
        {u'b', Params::BUTTON_REBOOT},
        {u'B', Params::BUTTON_REBOOT},
        {u'i', Params::BUTTON_IGNORE},
        {u'a', Params::BUTTON_IGNORE_ALL},
        {u'n', 0},  // No is not offered
        {u'e', 0},
        {0, 0},  // the further button has no key to match
    };
    for (const Case& c : cases)
        EXPECT_EQ(Messenger::GetButtonCode(params, c.key), c.button) << char(c.key);
}

// A tab is doubled when fewer than 8 characters of the line precede it, counted in the text before
// tags are removed. "Size" has 4, so its tab is doubled; "<b>Name</b>" has 11, so its tab stays
// single although only 4 characters remain visible.
TEST(MessengerTextsTest, RemoveFormatStripsTagsAndDoublesEarlyTabs) {
    struct Case {
        const char16_t* text;
        const char16_t* plain;
    };
    // Only a "<" with a matching ">" forms a tag, so "a > b" and "x<y" stay as they are. In
    // "<<b>>" the inner "<b>" is removed and the outer characters remain as text.
    const Case cases[] = {
        {u"Size\t10", u"Size\t\t10"},
        // The removed markup counted towards the column.
        {u"<b>Name</b>\tvalue", u"Name\tvalue"},
        {u"1234567\tx", u"1234567\t\tx"},
        {u"12345678\tx", u"12345678\tx"},
        {u"a\tb\tc", u"a\t\tb\t\tc"},
        // A line feed starts the count again (and counts itself).
        {u"12345678\n\tx", u"12345678\n\t\tx"},
        {u"a > b", u"a > b"},
        {u"x<y", u"x<y"},
        {u"<<b>>", u"<>"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        String text(c.text);
        Messenger::RemoveFormat(text);
        EXPECT_EQ(text, String(c.plain)) << String(c.text);
    }
}

class MessengerLogTest : public test::EnglishLocaleTest {
  protected:
    static Params RebootQuestion() {
        Params params;
        // Packs module 2 and code 0x113 into one number, which the logged events must show as
        // separate values again.
        params.code = Common::CreateMessageCode(2, 0x113);
        params.short_text = u"Reboot now?";
        params.text = u"The operation needs a reboot.";
        // No default position is set, so it is 0 and means Reboot until a test adds another with
        // "|=".
        params.flags = Params::KIND_QUESTION | Params::ENGINE_MESSAGE | Params::BUTTON_REBOOT |
                       Params::BUTTON_CANCEL;
        return params;
    }

    test::EventCapture events_;
};

TEST_F(MessengerLogTest, FormatMessageJoinsTheTextsAndTheButtons) {
    EXPECT_EQ(Messenger::FormatMessage(RebootQuestion()),
              String(u"Reboot now?\nThe operation needs a reboot.: reBoot/Cancel"));
    // Texts are arguments, never patterns.
    Params params;
    params.short_text = u"{0}";
    params.flags = Params::BUTTON_OK;
    // The line feed and the ": " are written even when the main text is empty.
    EXPECT_EQ(Messenger::FormatMessage(params), String(u"{0}\n: oK"));
}

TEST_F(MessengerLogTest, AMessengerWithTheDefaultTextsLogsTheQuestionAndTheAnswer) {
    struct Case {
        char16_t key;  // 0: the default button
        unsigned defaultPosition;
        unsigned answer;
        const char16_t* prompt;
        const char16_t* replied;
    };
    // Reboot has position 0 and Cancel position 1. In the first case the key "b" wins over the
    // default Cancel; only key 0 takes the default.
    const Case cases[] = {
        {.key = u'b',
         .defaultPosition = 1,
         .answer = Params::BUTTON_REBOOT,
         .prompt = u"reBoot/Cancel(Enter)",
         .replied = u"reBoot"},
        {.key = u'C',
         .defaultPosition = 0,
         .answer = Params::BUTTON_CANCEL,
         .prompt = u"reBoot(Enter)/Cancel",
         .replied = u"Cancel"},
        {.key = 0,
         .defaultPosition = 1,
         .answer = Params::BUTTON_CANCEL,
         .prompt = u"reBoot/Cancel(Enter)",
         .replied = u"Cancel"},
        {.key = u'x',
         .defaultPosition = 0,
         .answer = 0,
         .prompt = u"reBoot(Enter)/Cancel",
         .replied = u"None"},
    };
    // The logged list never marks the default button, so one text serves the cases with position 0
    // and with position 1.
    const std::u16string question = u"Reboot now?\nThe operation needs a reboot.: reBoot/Cancel";
    for (const Case& c : cases) {
        Params params = RebootQuestion();
        params.flags |= Default(c.defaultPosition);
        Processor::AutoRef<ScriptedMessenger> messenger(new ScriptedMessenger(c.key));
        // Events collect over all cases, so each case looks only at those added after this count.
        const std::size_t before = events_.Events().size();

        EXPECT_EQ(messenger->ShowMessage(params), c.answer);
        EXPECT_EQ(messenger->prompt, String(c.prompt));

        const auto seen = events_.Events();
        // One event for the question and one for the reply. The assertion also guards the index
        // before + 1 below.
        ASSERT_EQ(seen.size(), before + 2);
        EXPECT_EQ(seen[before].level, Common::EventWarning);
        EXPECT_EQ(seen[before].module, 2u);
        EXPECT_EQ(seen[before].code, 0x113u);
        EXPECT_EQ(seen[before].text, question);
        EXPECT_EQ(seen[before].data, nullptr);
        // The reply is logged as Information although the question itself is a Warning.
        EXPECT_EQ(seen[before + 1].level, Common::EventInformation);
        EXPECT_EQ(seen[before + 1].module, 2u);
        EXPECT_EQ(seen[before + 1].code, 0x113u);
        EXPECT_EQ(seen[before + 1].text, question + u": User replied: " + c.replied);
    }
}

TEST_F(MessengerLogTest, TheKindGivesTheLevel) {
    // A kind value without a level of its own, such as 5 or 15, is logged as Debug, just as 0 is.
    const std::pair<unsigned, Common::EventLevel> kinds[] = {
        {0, Common::EventDebug},
        {Params::KIND_ERROR, Common::EventError},
        {Params::KIND_INFORMATION, Common::EventInformation},
        {Params::KIND_QUESTION, Common::EventWarning},
        {Params::KIND_WARNING, Common::EventWarning},
        {5, Common::EventDebug},
        {15, Common::EventDebug},
    };
    Processor::AutoRef<ScriptedMessenger> messenger(new ScriptedMessenger(0));
    for (const auto& [kind, level] : kinds) {
        Params params;
        params.flags = kind | Params::BUTTON_OK;
        messenger->LogMessage(params);
        // Calling back() on an empty list would be undefined, so the test stops here if nothing
        // was logged.
        ASSERT_FALSE(events_.Events().empty());
        EXPECT_EQ(events_.Events().back().level, level) << kind;
    }

    // Below the trace level neither the question nor the answer is logged.
    Common::SetTraceLevel(Common::EventError);
    // The question would be a Warning and the reply Information, and both rank below Error.
    const std::size_t before = events_.Events().size();
    Params params = RebootQuestion();
    messenger->LogMessage(params);
    messenger->LogUserReplay(params, Params::BUTTON_REBOOT);
    EXPECT_EQ(events_.Events().size(), before);
}

}  // namespace
