// The operation utilities: resolving archive paths, selections from path
// lists, logging errors, starting the engine computer silently, and the
// reboot question, which never restarts the host.
#include "processor/backup/utils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <set>
#include <string>

#include "da_api/da_callbacks.h"
#include "da_api/da_property.h"
#include "da_api/engine_restart.h"
#include "file/dir_iterator.h"
#include "file/unix/os_files.h"
#include "processor/backup/messages.h"
#include "processor/diskadm/reboot_request.h"
#include "processor/format/form_msi.h"
#include "tests/processor/backup/recorders.h"
#include "tests/processor/process/stub_handlers.h"
#include "tests/support/event_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using DaProcessor::Paths;

// A folder with files a, b and sub/c, opened through the local tree.
class UtilsTree : public ::testing::Test {
  protected:
    // Each file holds its own name as content. A fatal failure here makes gtest skip the test
    // body, so the tests can use root_ without checking it for null.
    void SetUp() override {
        for (const char* name : {"a", "b"})
            std::ofstream(tree_ / name) << name;
        ASSERT_EQ(::mkdir((tree_ / "sub").c_str(), 0755), 0);
        std::ofstream(tree_ / "sub/c") << "c";
        // Copies the path unit by unit into UTF-16, which keeps it intact as long as the temporary
        // path is plain ASCII.
        const std::u16string path(tree_.Path().begin(), tree_.Path().end());
        root_.reset(OSFiles()->OpenDir(path.c_str()));
        ASSERT_NE(root_, nullptr);
    }

    // The two bracketed results match no name in the tree, so a failed comparison shows whether
    // the entry had no ident at all or had one that gave no iterator.
    static std::u16string NameOf(const DaProcessor::DirAndIdent& entry) {
        if (entry.ident == nullptr)
            return u"(self)";
        std::unique_ptr<i_dir::iterator> it(entry.dir->GetIterator(entry.ident.get()));
        return it != nullptr ? std::u16string(it->FileName()) : u"(none)";
    }

    // The names of the files anywhere below dir.
    static std::set<std::u16string> Files(i_dir* dir) {
        // Only files are collected and their folder is dropped, so the tree reads as {a, b, c}.
        // Equal names in different folders would merge into one, which is why the fixture keeps
        // its file names distinct. A folder that cannot be opened adds nothing, and shows up as
        // its files missing from the set.
        std::set<std::u16string> names;
        std::unique_ptr<i_dir::iterator> it(dir->GetIterator());
        for (; it != nullptr && it->Good(); it->Next()) {
            if (IsFolderType(it->FileType())) {
                std::unique_ptr<i_dir> sub(dir->OpenDir(it.get()));
                if (sub != nullptr)
                    names.merge(Files(sub.get()));
            } else {
                names.insert(it->FileName());
            }
        }
        return names;
    }

    // Declared before root_, so that root_ is destroyed first and the directory object is gone
    // before the folder it was opened on.
    test::TempDir tree_{"qva_utils"};
    std::unique_ptr<i_dir> root_;
};

TEST_F(UtilsTree, ResolvePathsKeepsTheFoundAndReportsEachMissingOne) {
    // The capture has to exist before the call, since it is what the logged error is read from
    // afterwards.
    test::EventCapture capture;
    std::list<DaProcessor::DirAndIdent> out;
    DaProcessor::ResolvePaths(
        root_.get(), Paths{u"a", u"missing", u"sub/c"}, out,
        Processor::String(DaProcessor::Messages::kArchivedFileNotFound.pattern));
    // The missing path stands between two good ones, so two results in the order a, c show that a
    // failed lookup neither ends the loop nor leaves a placeholder behind.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(NameOf(out.front()), u"a");
    EXPECT_EQ(NameOf(out.back()), u"c");
    const std::vector<test::SeenEvent> events = capture.Events();
    // One missing path gives one event. The path takes the place of the placeholder in the pattern
    // passed in.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Common::EventError);
    EXPECT_EQ(events[0].module, 4u);
    EXPECT_EQ(events[0].code, 0x11u);
    EXPECT_EQ(events[0].text,
              u"File or folder 'missing' not found within specified backup archive file.");

    // The empty path is the root itself, reopened, without an entry.
    std::list<DaProcessor::DirAndIdent> self;
    // Nothing should be reported here, so the pattern is just the bare placeholder.
    DaProcessor::ResolvePaths(root_.get(), Paths{u""}, self, Processor::String(u"{0}"));
    ASSERT_EQ(self.size(), 1u);
    EXPECT_EQ(self.front().ident, nullptr);
    ASSERT_NE(self.front().dir, nullptr);
    // A different object with the same full path: the entry has a directory of its own and does
    // not alias root_, which the fixture still owns.
    EXPECT_NE(self.front().dir.get(), root_.get());
    EXPECT_EQ(std::u16string(self.front().dir->FullPath()), std::u16string(root_->FullPath()));
}

TEST_F(UtilsTree, SelectionFromPathLists) {
    struct Case {
        const char* name;
        Paths include;
        Paths exclude;
        std::set<std::u16string> files;
    };
    // An empty include list means everything, and so does a list holding only the empty path,
    // which names the root. Exclusions are taken out of that, so excluding b leaves a and c.
    // Including sub brings in what lies below it, hence c in the last row.
    const Case cases[] = {
        {.name = "whole", .include = {}, .exclude = {}, .files = {u"a", u"b", u"c"}},
        {.name = "one empty path", .include = {u""}, .exclude = {}, .files = {u"a", u"b", u"c"}},
        {.name = "whole without b", .include = {}, .exclude = {u"b"}, .files = {u"a", u"c"}},
        {.name = "two paths", .include = {u"a", u"sub"}, .exclude = {}, .files = {u"a", u"c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<i_dir> selection =
            DaProcessor::CreateSelectedDir(root_.get(), c.include, c.exclude);
        ASSERT_NE(selection, nullptr);
        // Even a selection of everything is a new object. Returning root_ itself would give it two
        // owners, the fixture and the returned pointer.
        EXPECT_NE(selection.get(), root_.get());
        EXPECT_EQ(Files(selection.get()), c.files);
    }
    // A list whose only path is not found gives no selection at all. It must not end up like the
    // empty list, which would select the whole tree.
    EXPECT_EQ(DaProcessor::CreateSelectedDir(root_.get(), Paths{u"none"}, Paths{}), nullptr);
    EXPECT_EQ(DaProcessor::CreateSelectedDir(nullptr, Paths{}, Paths{}), nullptr);
}

// An error as the engine writes it out.
std::u16string Formatted(const Common::Error& error) {
    // Uses the engine's own formatter, so the expectations below do not repeat the layout of a
    // written error.
    return std::u16string(Processor::DoMessageFormat(Processor::String(u"{0}"), error).view());
}

TEST(LogErrorTest, AnErrorWithItsOwnMessageIsLoggedAloneOtherwiseAfterTheText) {
    // The number packs the module above the low 16 bits and the code within them: 0x40011 is
    // module 4 with code 0x11, and 0x170005 is module 0x17 with code 5.
    const Common::Error withText(LINE_TAG, 0x40011, u"gone away");
    const Common::Error bare(LINE_TAG, 0x170005);
    struct Case {
        const char* name;
        // A reference, so the errors must outlive the table; both are declared before it in the
        // same scope.
        const Common::Error& error;
        unsigned module;
        unsigned code;
        std::u16string expected;
    };
    const Case cases[] = {
        {.name = "own message",
         .error = withText,
         .module = 4,
         .code = 0x11,
         .expected = Formatted(withText)},
        {.name = "no message",
         .error = bare,
         .module = 0x17,
         .code = 5,
         .expected = u"reading the archive\n" + Formatted(bare)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::EventCapture capture;
        // The event carries the module and code of the error in both rows. Only the text differs:
        // the caller's words come first, on a line of their own, when the error has no message.
        DaProcessor::LogError(c.error, Processor::String(u"reading the archive"));
        const std::vector<test::SeenEvent> events = capture.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].level, Common::EventError);
        EXPECT_EQ(events[0].module, c.module);
        EXPECT_EQ(events[0].code, c.code);
        EXPECT_EQ(events[0].text, c.expected);
    }
    // The own message is the error's text, not the caller's.
    EXPECT_NE(Formatted(withText).find(u"gone away"), std::u16string::npos);
}

// Serves only as a recognisable address to compare the callback with.
void SomeonesCheck(unsigned, bool, unsigned, unsigned) {}

// Starts its computer with the answer it was given, noting what it saw.
class StartingOperation final : public test::StubDaOperation {
    PROCESSOR_IMPLEMENTS(DaProcessor::Operation)

  public:
    explicit StartingOperation(bool answer) : answer_(answer) {}
    bool StartComputer() override {
        // The silencing can only be seen from inside the start, because the callback is back in
        // place once StartComputerSilently returns.
        callbackDuringStart = DaGetCheckCallBack();
        lockHeldDuringStart = DaProcessor::PropertyLock::IsHeld();
        return answer_;
    }
    // Both fields start at the opposite of what the test expects, so a start that never takes
    // place fails the test.
    DaCheckCallBackFn callbackDuringStart = &SomeonesCheck;
    bool lockHeldDuringStart = false;

  private:
    bool answer_;
};

TEST(StartComputerSilentlyTest, TheCheckCallbackIsSilencedUnderTheLockAndPutBack) {
    // The callback is shared by the whole process, so the earlier one is kept and put back at the
    // end for other tests.
    const DaCheckCallBackFn before = DaGetCheckCallBack();
    DaSetCheckCallBack(&SomeonesCheck);
    // Runs with both answers because the callback must also come back when the computer fails to
    // start.
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        Processor::AutoRef<StartingOperation> operation(new StartingOperation(answer));
        EXPECT_EQ(DaProcessor::StartComputerSilently(operation), answer);
        EXPECT_EQ(operation->callbackDuringStart, nullptr);
        // Held for the whole sequence, so another request cannot save our
        // null and put it back over the callback restored here.
        EXPECT_TRUE(operation->lockHeldDuringStart);
        EXPECT_EQ(DaGetCheckCallBack(), &SomeonesCheck);
        EXPECT_FALSE(DaProcessor::PropertyLock::IsHeld());
    }
    DaSetCheckCallBack(before);
}

class NotedHandler final : public virtual Processor::RebootHandler {
    PROCESSOR_IMPLEMENTS(Processor::RebootHandler)

  public:
    void OnRebootStarting() override { ++told; }
    int told = 0;
};

// Recognises the refusal by module and code, so its wording can change without breaking the test.
bool IsRefusal(const test::SeenEvent& event) {
    return event.module == DaProcessor::kRestartRefusedModule &&
           event.code == DaProcessor::kRestartRefusedCode;
}

TEST(RebootRequestTest, NeverRestartsTheHostWhateverTheAnswer) {
    DaProcessor::InstallRebootQuestion();
    struct Case {
        const char* name;
        bool withMessenger;
        unsigned answer;
        bool refusalLogged;
    };
    // Of the answers asked for here, only 0x100 counts as agreement and leads to a logged refusal.
    // Both 0x20000 and 0 end the request without one.
    const Case cases[] = {
        // Nobody to ask counts as accepted: the request is logged and
        // refused, and this process goes on.
        {.name = "no messenger", .withMessenger = false, .answer = 0, .refusalLogged = true},
        {.name = "reboot", .withMessenger = true, .answer = 0x100, .refusalLogged = true},
        {.name = "cancel", .withMessenger = true, .answer = 0x20000, .refusalLogged = false},
        {.name = "no answer", .withMessenger = true, .answer = 0, .refusalLogged = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::EventCapture capture;
        Processor::AutoRef<test::AnsweringMessenger> messenger(
            new test::AnsweringMessenger(c.answer));
        Processor::AutoRef<NotedHandler> handler(new NotedHandler);
        // The result is false and the handler is never told in any row, even after agreement,
        // because no restart begins.
        EXPECT_FALSE(DaProcessor::RequestReboot(c.withMessenger ? messenger : nullptr, handler));
        EXPECT_EQ(handler->told, 0);
        int refusals = 0;
        // Counts only refusals, so other events logged on the way do not matter.
        for (const test::SeenEvent& event : capture.Events())
            refusals += IsRefusal(event) ? 1 : 0;
        EXPECT_EQ(refusals, c.refusalLogged ? 1 : 0);
        // In this row the messenger was created but not passed on, so there is no question to look
        // at.
        if (!c.withMessenger)
            continue;
        ASSERT_EQ(messenger->questions.size(), 1u);
        const Processor::ShowMessageParams& q = messenger->questions[0];
        EXPECT_EQ(q.code, Common::CreateMessageCode(11, 1003));
        EXPECT_EQ(q.flags, 0x20113u);
        EXPECT_EQ(q.short_text,
                  Processor::String(u"A reboot is required for completing this operation."));
        EXPECT_EQ(q.text, Processor::String(u"A reboot is required for completing this operation; "
                                            u"the operation will be cancelled if you choose not to "
                                            u"reboot now.\n"));
        EXPECT_EQ(q.title, Processor::String(u"Operation Complete"));
    }
    // Clears the request again, so that what was installed for this test does not stay in force
    // for later ones.
    DaProcessor::SetRebootRequest(nullptr);
}

}  // namespace
