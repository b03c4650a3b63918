// Temporary names, and the pending renames of a restore: the commit, the
// rollback, a cancel during the commit, immediate renaming, and names that
// would lead out of the target.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cerrno>

#include <filesystem>

#include "archive/format/errors.h"
#include "archive/format/title.h"
#include "archive/restore/restore_context.h"
#include "archive/restore/restore_links.h"
#include "archive/restore/restore_names.h"
#include "file/ioctl_requests.h"
#include "file/unix/posix_dir.h"
#include "tests/archive/support/restore_support.h"
#include "tests/support/event_capture.h"
#include "tests/support/fixture_tree.h"

namespace {

using namespace restore_test;
using Archive::RestoreContext;

TEST(TempNames, AreCutByTheirBytesOnDiskAtACharacterBoundary) {
    struct Case {
        const char* name;
        std::u16string source;
        std::size_t keptUnits;
    };
    const Case cases[] = {
        {.name = "short", .source = u"report.txt", .keptUnits = 10},
        {.name = "300 ASCII letters keep 246",
         .source = std::u16string(300, u'a'),
         .keptUnits = 246},
        {.name = "two-byte letters keep 123",
         .source = std::u16string(300, u'\u00e9'),
         .keptUnits = 123},
        {.name = "three-byte letters keep 82",
         .source = std::u16string(300, u'\u20ac'),
         .keptUnits = 82},
        // 61 pairs are 244 bytes; the 62nd would pass 246 and is not split.
        {.name = "surrogate pairs stay whole",
         .source =
             [] {
                 std::u16string s;
                 for (int i = 0; i < 100; ++i) {
                     s += u"\U0001F600";
                 }
                 return s;
             }(),
         .keptUnits = 122},
        {.name = "bytes that are no characters are one byte each",
         .source = std::u16string(300, u'\uf8ff'),
         .keptUnits = 246},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string name = c.source;
        Archive::GenerateTempName(&name);
        ASSERT_EQ(name.size(), c.keptUnits + Archive::kTempSuffixUnits);
        EXPECT_EQ(name.substr(0, c.keptUnits), c.source.substr(0, c.keptUnits));
        EXPECT_EQ(name[c.keptUnits], u'~');
        for (char16_t unit : name.substr(c.keptUnits + 1)) {
            EXPECT_TRUE((unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'V'));
        }
        EXPECT_LE(Archive::EncodedNameBytes(name), Archive::kMaxNameBytes);
    }
    std::u16string colon = u"a:b";
    Archive::GenerateTempName(&colon);
    EXPECT_EQ(colon.substr(0, 4), u"a_b~");
}

TEST(TempNames, OnlyAFileSystemThatRefusesTheNameGetsColonsReplaced) {
    struct Case {
        const char* name;
        int errnoValue;  // 0: no system cause
        bool refused;
    };
    const Case cases[] = {
        {.name = "invalid argument", .errnoValue = EINVAL, .refused = true},
        {.name = "illegal byte sequence", .errnoValue = EILSEQ, .refused = true},
        {.name = "permission", .errnoValue = EACCES, .refused = false},
        {.name = "no system cause", .errnoValue = 0, .refused = false},
    };
    for (const Case& c : cases) {
        Common::Error error(LINE_TAG, FILE_RENAME_ERROR);
        if (c.errnoValue != 0) {
            error.AddPosixError(c.errnoValue);
        }
        EXPECT_EQ(Archive::IsNameRefusedError(error), c.refused) << c.name;
    }
}

// A target folder with two files ("b" read-only), and a context over it.
class PendingRenames : public ScratchFolders {
  protected:
    void SetUp() override {
        ScratchFolders::SetUp();
        Reset();
    }
    // The target as it starts, a fresh context over it.
    void Reset() {
        context_.reset();
        EmptyTarget();
        WriteFile(target_ + "/a", "old a");
        WriteFile(target_ + "/b", "old b");
        ::chmod((target_ + "/b").c_str(), 0444);
        dir_ = std::make_unique<posix_dir>(target_);
        context_ = std::make_unique<RestoreContext>(Archive::Header::Title::GetCurrentVersion(),
                                                    std::make_unique<posix_dir>(target_),
                                                    &callback_, total_);
    }

    // A new file under a temporary name for final; returns that name.
    std::u16string Restored(const std::u16string& final, const std::string& contents) {
        std::u16string temp = final;
        Archive::GenerateTempName(&temp);
        WriteFile(target_ + "/" + Narrow(temp), contents);
        return temp;
    }
    Common::Error Schedule(const std::u16string& from, const std::u16string& to) {
        return context_->ScheduleRename(dir_.get(), from, to, 0);
    }

    std::atomic<std::int64_t> total_{100};
    RecordingCallback callback_;
    std::unique_ptr<posix_dir> dir_;
    std::unique_ptr<RestoreContext> context_;
};

TEST_F(PendingRenames, TheCommitReplacesTheOldFilesAndLeavesNoTemporaryName) {
    ASSERT_EQ(Schedule(Restored(u"a", "new a"), u"a").Code(), 0u);
    ASSERT_EQ(Schedule(Restored(u"b", "new b"), u"b").Code(), 0u);
    ASSERT_EQ(Schedule(Restored(u"c", "new c"), u"c").Code(), 0u);
    EXPECT_EQ(ReadFile(target_ + "/a"), "old a");  // nothing replaced before the commit
    EXPECT_EQ(context_->PendingRenames(), 3u);

    ASSERT_EQ(context_->Commit().Code(), 0u);
    EXPECT_EQ(ReadFile(target_ + "/a"), "new a");
    EXPECT_EQ(ReadFile(target_ + "/b"), "new b");  // over a read-only file
    EXPECT_EQ(ReadFile(target_ + "/c"), "new c");
    EXPECT_TRUE(TempNames(target_).empty());
    EXPECT_EQ(context_->PendingRenames(), 0u);
}

// The target's file system is synced once before the first rename and once
// after the last; scheduling syncs nothing.
TEST_F(PendingRenames, TheCommitSyncsTheTargetBeforeAndAfterItsRenames) {
    struct Counting : posix_dir {
        explicit Counting(const std::string& path, int& syncs) : posix_dir(path), syncs_(syncs) {}
        void IOCTL(ioctl_argument& request) override {
            if (request.tag == sync_volume_ioctl::kTag &&
                static_cast<sync_volume_ioctl&>(request).query == 0) {
                ++syncs_;
            }
            posix_dir::IOCTL(request);
        }
        int& syncs_;
    };
    int syncs = 0;
    context_ = std::make_unique<RestoreContext>(Archive::Header::Title::GetCurrentVersion(),
                                                std::make_unique<Counting>(target_, syncs),
                                                &callback_, total_);
    EXPECT_EQ(context_->Durability(), file_durability::caller_syncs);
    ASSERT_EQ(Schedule(Restored(u"a", "new a"), u"a").Code(), 0u);
    ASSERT_EQ(Schedule(Restored(u"c", "new c"), u"c").Code(), 0u);
    EXPECT_EQ(syncs, 0);
    ASSERT_EQ(context_->Commit().Code(), 0u);
    EXPECT_EQ(syncs, 2);
}

// A file system that refuses ':' in a name: the item takes '_' instead. A
// rename that fails for another reason keeps its name and goes to the callback.
TEST_F(PendingRenames, ColonsBecomeUnderscoresOnlyWhereTheNameIsRefused) {
    struct NoColons : SameKindDir<NoColons> {  // the context works on its own handle
        NoColons(const std::string& path, int refusal) : SameKindDir(path), refusal_(refusal) {}
        NoColons* Another(const std::string& path) const { return new NoColons(path, refusal_); }
        void Rename(const file_char_t* from, const file_char_t* to) override {
            if (std::u16string(to).find(u':') != std::u16string::npos) {
                Common::Error error(LINE_TAG, FILE_RENAME_ERROR);
                error.AddPosixError(refusal_);
                SetError(error);
                return;
            }
            posix_dir::Rename(from, to);
        }
        int refusal_;
    };
    const struct {
        const char* name;
        int refusal;
        const char* placed;
        std::vector<unsigned> questions;
    } cases[] = {
        {"refused name", EINVAL, "c_d", {}},
        {"other failure", EACCES, "", {FILE_RENAME_ERROR}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCallback callback(Archive::kAnswerSkip);
        NoColons dir(target_, c.refusal);
        RestoreContext context(Archive::Header::Title::GetCurrentVersion(),
                               std::make_unique<posix_dir>(target_), &callback, total_);
        const std::u16string temp = Restored(u"c:d", "colon");
        ASSERT_EQ(context.ScheduleRename(&dir, temp, u"c:d", 0).Code(), 0u);
        ASSERT_EQ(context.Commit().Code(), 0u);
        EXPECT_EQ(callback.errors, c.questions);
        if (c.placed[0] != 0) {
            EXPECT_EQ(ReadFile(target_ + "/" + c.placed), "colon");
        } else {
            EXPECT_EQ(ReadFile(target_ + "/" + Narrow(temp)), "colon");  // skipped
            std::filesystem::remove(target_ + "/" + Narrow(temp));
        }
    }
}

// On a file system that cannot swap two names, the old file moves aside under
// a fresh name that must not replace anything: a name someone takes in the
// meantime is passed over for another and left as it is, and a directory
// that cannot rename without replacing renames plainly.
TEST_F(PendingRenames, MovingAsideNeverReplacesATakenName) {
    // The context works on its own handle of the folder, so the drawn name
    // is recorded where the test can see it.
    struct Contested : SameKindDir<Contested> {
        Contested(const std::string& path, bool supported, std::u16string* taken)
            : SameKindDir(path), supported_(supported), taken_(taken) {}
        Contested* Another(const std::string& path) const {
            return new Contested(path, supported_, taken_);
        }
        void RenameExchange(const file_char_t* first, const file_char_t* second) override {
            o_dir::RenameExchange(first, second);  // not on this file system
        }
        void RenameNoReplace(const file_char_t* from, const file_char_t* to) override {
            if (!supported_) {
                o_dir::RenameNoReplace(from, to);
                return;
            }
            if (taken_->empty() && std::u16string(from) == u"a") {
                *taken_ = to;  // someone else's file appears under the drawn name
                WriteFile(NativePath() + "/" + Narrow(*taken_), "someone else's");
            }
            posix_dir::RenameNoReplace(from, to);
        }
        bool supported_;
        std::u16string* taken_;
    };
    for (const bool supported : {true, false}) {
        SCOPED_TRACE(supported ? "no-replace rename" : "plain rename");
        std::u16string taken;
        Contested dir(target_, supported, &taken);
        RestoreContext context(Archive::Header::Title::GetCurrentVersion(),
                               std::make_unique<posix_dir>(target_), &callback_, total_);
        ASSERT_EQ(context.ScheduleRename(&dir, Restored(u"a", "new a"), u"a", 0).Code(), 0u);
        ASSERT_EQ(context.Commit().Code(), 0u);
        EXPECT_EQ(ReadFile(target_ + "/a"), "new a");
        EXPECT_TRUE(callback_.errors.empty());
        if (supported) {
            ASSERT_FALSE(taken.empty());
            EXPECT_EQ(ReadFile(target_ + "/" + Narrow(taken)), "someone else's");
            std::filesystem::remove(target_ + "/" + Narrow(taken));
        }
        EXPECT_TRUE(TempNames(target_).empty());
    }
}

// A later member of a hard-link group links to the first member's temporary
// name, under a temporary name of its own: the old file under its name stays
// until the commit, and a rollback leaves nothing of the group.
TEST_F(PendingRenames, HardLinksWaitForTheCommitLikeFiles) {
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        Archive::RestoreInodeMap links;
        Archive::RestoreContext::RecordId record = 0;
        ASSERT_EQ(
            context_->ScheduleRename(dir_.get(), Restored(u"a", "linked"), u"a", 0, &record).Code(),
            0u);
        links.Record(7, dir_.get(), record);
        ASSERT_EQ(links.Link(7, dir_.get(), u"b", true, *context_, 0).Code(), 0u);
        EXPECT_EQ(ReadFile(target_ + "/b"), "old b");

        EXPECT_EQ(links.Link(8, dir_.get(), u"c", true, *context_, 0).Code(), FILE_NOT_FOUND);
        EXPECT_EQ(links.Link(7, dir_.get(), u"../x", true, *context_, 0).Code(), FILE_CORRUPTED);
        if (commit) {
            ASSERT_EQ(context_->Commit().Code(), 0u);
            EXPECT_TRUE(OneInode({target_ + "/a", target_ + "/b"}));
            EXPECT_EQ(ReadFile(target_ + "/b"), "linked");
            ::unlink((target_ + "/b").c_str());
            WriteFile(target_ + "/b", "old b");
            WriteFile(target_ + "/a", "old a");
        } else {
            ASSERT_EQ(context_->Rollback().Code(), 0u);
            EXPECT_EQ(ReadFile(target_ + "/a"), "old a");
            EXPECT_EQ(ReadFile(target_ + "/b"), "old b");
        }
        EXPECT_TRUE(TempNames(target_).empty());
    }
}

// A full disk renames the first member of a group to its final name, either
// when the switch comes after its rename was scheduled or at once when it
// comes before: the later members link to it there. A first member that is
// gone gives FILE_NOT_FOUND, and its group starts anew.
TEST_F(PendingRenames, HardLinksFollowTheFirstMemberToItsPlaceAfterImmediateRenaming) {
    for (const bool switchFirst : {false, true}) {
        SCOPED_TRACE(switchFirst ? "switched before the first member" : "switched after it");
        Reset();
        Archive::RestoreInodeMap links;
        if (switchFirst) {
            ASSERT_EQ(context_->EnableImmediateRenaming().Code(), 0u);
        }
        Archive::RestoreContext::RecordId record = 0;
        ASSERT_EQ(
            context_->ScheduleRename(dir_.get(), Restored(u"a", "linked"), u"a", 0, &record).Code(),
            0u);
        links.Record(7, dir_.get(), record);
        ASSERT_EQ(context_->EnableImmediateRenaming().Code(), 0u);
        ASSERT_EQ(ReadFile(target_ + "/a"), "linked");

        ASSERT_EQ(links.Link(7, dir_.get(), u"b", true, *context_, 0).Code(), 0u);
        ASSERT_EQ(links.Link(7, dir_.get(), u"c", false, *context_, 0).Code(), 0u);
        ASSERT_EQ(context_->Commit().Code(), 0u);
        EXPECT_TRUE(OneInode({target_ + "/a", target_ + "/b", target_ + "/c"}));
        EXPECT_TRUE(TempNames(target_).empty());

        std::filesystem::remove(target_ + "/a");
        EXPECT_EQ(links.Link(7, dir_.get(), u"d", true, *context_, 0).Code(), FILE_NOT_FOUND);
        EXPECT_FALSE(links.Has(7));
        EXPECT_TRUE(TempNames(target_).empty());
    }
}

// The old item moved aside for its replacement cannot be removed once the
// renames are done: it stays under its aside name, and a warning names it
// with its full path, whether the commit or immediate renaming replaced it.
TEST_F(PendingRenames, AnOldItemThatCannotBeRemovedIsReported) {
    struct Undeletable : SameKindDir<Undeletable> {  // the context works on its own handle
        using SameKindDir::SameKindDir;
        Undeletable* Another(const std::string& path) const { return new Undeletable(path); }
        void Remove(const file_char_t* name) override {
            if (std::u16string(name).find(u'~') != std::u16string::npos) {
                SetError(LINE_TAG, FILE_REMOVE_ERROR);
                return;
            }
            posix_dir::Remove(name);
        }
    };
    for (const bool immediate : {false, true}) {
        SCOPED_TRACE(immediate ? "immediate renaming" : "commit");
        Reset();
        Undeletable dir(target_);
        test::EventCapture events;
        if (immediate) {
            ASSERT_EQ(context_->EnableImmediateRenaming().Code(), 0u);
        }
        ASSERT_EQ(context_->ScheduleRename(&dir, Restored(u"a", "new a"), u"a", 0).Code(), 0u);
        ASSERT_EQ(context_->Commit().Code(), 0u);
        EXPECT_EQ(ReadFile(target_ + "/a"), "new a");
        const std::vector<std::string> left = TempNames(target_);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(ReadFile(target_ + "/" + left[0]), "old a");
        const std::vector<test::SeenEvent> seen = events.Events();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].level, Common::EventWarning);
        EXPECT_EQ(seen[0].module, Archive::kErrorModule);
        EXPECT_EQ(seen[0].code, Archive::EVENT_REPLACED_ITEM_LEFT);
        const std::string path = target_ + "/" + left[0];
        EXPECT_NE(seen[0].text.find(std::u16string(path.begin(), path.end())),
                  std::u16string::npos);
        EXPECT_TRUE(callback_.errors.empty());
    }
}

TEST_F(PendingRenames, ARollbackRemovesTheTemporaryFilesAndKeepsTheOldOnes) {
    ASSERT_EQ(Schedule(Restored(u"a", "new a"), u"a").Code(), 0u);
    ASSERT_EQ(Schedule(Restored(u"c", "new c"), u"c").Code(), 0u);
    std::filesystem::create_directory(target_ + "/made");
    WriteFile(target_ + "/made/inside", "x");
    ASSERT_EQ(Schedule(u"made", u"made").Code(), 0u);  // not empty: stays

    ASSERT_EQ(context_->Rollback().Code(), 0u);
    EXPECT_EQ(ReadFile(target_ + "/a"), "old a");
    EXPECT_FALSE(std::filesystem::exists(target_ + "/c"));
    EXPECT_TRUE(std::filesystem::exists(target_ + "/made/inside"));
    EXPECT_TRUE(TempNames(target_).empty());
}

TEST_F(PendingRenames, ACancelDuringTheCommitPutsBackWhatWasReplaced) {
    struct Canceling : RecordingCallback {
        RestoreContext* context = nullptr;
        bool OnScheduleRename(rio_dir*, const std::u16string&, const std::u16string&) override {
            context->Cancel();
            return true;
        }
    } canceling;
    context_ =
        std::make_unique<RestoreContext>(Archive::Header::Title::GetCurrentVersion(),
                                         std::make_unique<posix_dir>(target_), &canceling, total_);
    canceling.context = context_.get();
    // Done last: its temporary file is gone, and the callback that is offered
    // the rename cancels the run.
    ASSERT_EQ(Schedule(u"gone~00000000", u"c").Code(), 0u);
    ASSERT_EQ(Schedule(Restored(u"a", "new a"), u"a").Code(), 0u);
    ASSERT_EQ(Schedule(Restored(u"b", "new b"), u"b").Code(), 0u);

    EXPECT_EQ(context_->Commit().Code(), FILE_CANCELED);
    EXPECT_EQ(ReadFile(target_ + "/a"), "old a");
    EXPECT_EQ(ReadFile(target_ + "/b"), "old b");
    EXPECT_TRUE(TempNames(target_).empty()) << TempNames(target_).front();
}

TEST_F(PendingRenames, ImmediateRenamingRenamesWhatIsPendingAndEachLaterFileAtOnce) {
    ASSERT_EQ(Schedule(Restored(u"a", "new a"), u"a").Code(), 0u);
    ASSERT_EQ(context_->EnableImmediateRenaming().Code(), 0u);
    EXPECT_TRUE(context_->IsRenamingImmediately());
    EXPECT_EQ(ReadFile(target_ + "/a"), "new a");
    ASSERT_EQ(Schedule(Restored(u"b", "new b"), u"b").Code(), 0u);
    EXPECT_EQ(ReadFile(target_ + "/b"), "new b");
    EXPECT_EQ(context_->PendingRenames(), 0u);
    ASSERT_EQ(context_->Commit().Code(), 0u);
    EXPECT_TRUE(TempNames(target_).empty());
}

TEST_F(PendingRenames, NamesThatLeadOutOfTheTargetAreRefusedAndNothingOutsideChanges) {
    const std::string before = Describe(sibling_);
    const std::u16string temp = Restored(u"x", "hostile");
    const std::u16string hostile[] = {u"../sibling/victim",      u"a/b", u"", u".", u"..",
                                      std::u16string(u"v\0x", 3)};
    for (const std::u16string& name : hostile) {
        EXPECT_EQ(Schedule(temp, name).Code(), FILE_CORRUPTED) << Narrow(name);
        EXPECT_EQ(Schedule(name, u"x").Code(), FILE_CORRUPTED) << Narrow(name);
    }
    EXPECT_EQ(context_->PendingRenames(), 0u);

    // A final name that is a link to outside: the link is replaced, never
    // written through.
    std::filesystem::create_symlink("../sibling/victim", target_ + "/link");
    ASSERT_EQ(Schedule(temp, u"link").Code(), 0u);
    ASSERT_EQ(context_->Commit().Code(), 0u);
    EXPECT_FALSE(std::filesystem::is_symlink(target_ + "/link"));
    EXPECT_EQ(ReadFile(target_ + "/link"), "hostile");
    EXPECT_EQ(Describe(sibling_), before);
    EXPECT_TRUE(TempNames(target_).empty());
}

}  // namespace
