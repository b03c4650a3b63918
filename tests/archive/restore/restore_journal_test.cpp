// The journal of a restore: what a run that was killed (its context gone
// without an end) left is removed by the next, and nothing else; a live
// run's journal is left alone; journals made by hand that try to reach
// outside the target or names that are not the run's remove nothing of them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "archive/format/errors.h"
#include "archive/format/title.h"
#include "archive/restore/restore_context.h"
#include "archive/restore/restore_journal.h"
#include "archive/restore/restore_journal_format.h"
#include "archive/restore/restore_names.h"
#include "file/unix/posix_dir.h"
#include "tests/archive/support/restore_support.h"
#include "tests/support/event_capture.h"

namespace {

using namespace restore_test;
namespace fs = std::filesystem;
namespace format = Archive::JournalFormat;

std::string Narrow8(const std::u16string& text) {
    return Narrow(text);
}

// Journal bytes made by hand, as docs/restore-journal.md describes them.
class JournalBytes {
  public:
    explicit JournalBytes(const std::string& mark) {
        bytes_.assign(format::kMagic, sizeof format::kMagic);
        U32(bytes_, format::kVersion);
        for (char c : mark) {
            U16(bytes_, static_cast<std::uint16_t>(c));
        }
        U32(bytes_, Check(bytes_));
    }
    JournalBytes& Record(char kind, const std::vector<std::string>& names, bool badCheck = false) {
        std::string record(1, kind);
        U16(record, static_cast<std::uint16_t>(names.size()));
        for (const std::string& name : names) {
            U16(record, static_cast<std::uint16_t>(name.size()));
            for (char c : name) {
                U16(record, static_cast<std::uint16_t>(static_cast<unsigned char>(c)));
            }
        }
        U32(record, Check(record) + (badCheck ? 1 : 0));
        bytes_ += record;
        return *this;
    }
    const std::string& Bytes() const { return bytes_; }

  private:
    static std::uint32_t Check(const std::string& bytes) {
        return static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    }
    static void U16(std::string& out, std::uint16_t value) {
        out.push_back(static_cast<char>(value & 0xFF));
        out.push_back(static_cast<char>(value >> 8));
    }
    static void U32(std::string& out, std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    }
    std::string bytes_;
};

class Journal : public ScratchFolders {
  protected:
    std::unique_ptr<Archive::RestoreContext> Context() {
        return std::make_unique<Archive::RestoreContext>(
            Archive::Header::Title::GetCurrentVersion(), std::make_unique<posix_dir>(target_),
            nullptr, total_);
    }
    // The run's mark, read from a work name it drew.
    static std::string MarkOf(const std::u16string& work) {
        return Narrow8(work.substr(work.size() - 8, Archive::kRunMarkUnits));
    }
    std::atomic<std::int64_t> total_{0};
};

// A context that goes without Finish stands for a run that was killed: its
// journal stays, and the next run removes its work names (a work folder with
// its contents) in the folders it noted, and nothing else.
TEST_F(Journal, TheNextRunRemovesWhatAKilledRunLeft) {
    fs::create_directories(target_ + "/sub");
    fs::create_directories(target_ + "/other");
    std::string mark;
    {
        auto context = Context();
        posix_dir top(target_);
        posix_dir sub(target_ + "/sub");
        std::u16string file;
        ASSERT_EQ(context->WorkName(&top, u"a", &file).Code(), 0u);
        WriteFile(target_ + "/" + Narrow(file), "half written");
        std::u16string folder;
        ASSERT_EQ(context->WorkName(&sub, u"made", &folder).Code(), 0u);
        fs::create_directories(target_ + "/sub/" + Narrow(folder) + "/deep");
        WriteFile(target_ + "/sub/" + Narrow(folder) + "/deep/file", "inside");
        ::chmod((target_ + "/sub/" + Narrow(folder) + "/deep").c_str(), 0555);
        mark = MarkOf(file);
        ASSERT_EQ(MarkOf(folder), mark);
    }
    // Names that are not the killed run's: another mark, a folder it did not
    // note, a user's name of the same shape.
    WriteFile(target_ + "/b~ZZZZZZ00", "another run's");
    WriteFile(target_ + "/other/c~" + mark + "00", "a folder not noted");
    WriteFile(target_ + "/notes~20240101", "the user's");
    ASSERT_EQ(TempNames(target_).size(), 6u);  // the journal among them

    test::EventCapture events;
    posix_dir target(target_);
    EXPECT_EQ(Archive::RemoveLeftovers(&target), 2u);
    std::vector<std::string> left = TempNames(target_);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"b~ZZZZZZ00", "notes~20240101",
                                              "other/c~" + mark + "00"}));
    const auto seen = events.Events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, Archive::EVENT_LEFTOVERS_REMOVED);
    EXPECT_EQ(seen[0].level, Common::EventInformation);
    EXPECT_NE(seen[0].text.find(u"Removed 2 items"), std::u16string::npos);
}

// A run that is alive holds its journal: another run into the same target
// leaves its work names alone.
TEST_F(Journal, ALiveRunsWorkNamesStay) {
    auto context = Context();
    posix_dir top(target_);
    std::u16string work;
    ASSERT_EQ(context->WorkName(&top, u"a", &work).Code(), 0u);
    WriteFile(target_ + "/" + Narrow(work), "being written");
    posix_dir target(target_);
    EXPECT_EQ(Archive::RemoveLeftovers(&target), 0u);
    EXPECT_EQ(ReadFile(target_ + "/" + Narrow(work)), "being written");
    ASSERT_EQ(context->ScheduleRename(&top, work, u"a", 0).Code(), 0u);
    ASSERT_EQ(context->Commit().Code(), 0u);
    EXPECT_EQ(ReadFile(target_ + "/a"), "being written");
    EXPECT_TRUE(TempNames(target_).empty());
}

// A target folder in which a reader removes the journal's name once, between
// its making and its run's lock: what a run that starts beside another run's
// clean-up can meet.
class JournalTakenAtBirth : public posix_dir {
  public:
    using posix_dir::posix_dir;
    posix_file* Create(const file_char_t* name, bool share,
                       const file_access_internals* access) override {
        posix_file* made = posix_dir::Create(name, share, access);
        const std::u16string created(name);
        if (made != nullptr && !taken && created.rfind(u".qva-restore-", 0) == 0) {
            taken = true;
            Remove(name);
        }
        return made;
    }
    bool taken = false;
};

TEST_F(Journal, ARunWhoseJournalWasRemovedBeforeItsLockStartsANewOne) {
    auto root = std::make_unique<JournalTakenAtBirth>(target_);
    JournalTakenAtBirth* folder = root.get();
    Archive::RestoreContext context(Archive::Header::Title::GetCurrentVersion(), std::move(root),
                                    nullptr, total_);
    posix_dir top(target_);
    std::u16string work;
    ASSERT_EQ(context.WorkName(&top, u"a", &work).Code(), 0u);
    ASSERT_TRUE(folder->taken);
    // The run's journal is under a name again, and it is the run's: its mark
    // is the work name's.
    std::vector<std::string> journals;
    for (const auto& entry : fs::directory_iterator(target_)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".qva-restore-", 0) == 0) {
            journals.push_back(name);
        }
    }
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ(journals[0], ".qva-restore-" + MarkOf(work));
}

// Journals made by hand: each removes only the work names of its own mark in
// folders below the target reached without a link, and puts back an old item
// whose name is free.
TEST_F(Journal, WhatAJournalSaysNeverReachesBeyondItsOwnWorkNames) {
    const std::string mark = "ABCDEF";
    const std::string own = "x~" + mark + "00";
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> bytes;
        std::vector<std::string> removed = {};  // below the target
        std::vector<std::pair<std::string, std::string>> contents = {};  // path, contents after
        bool journalKept = false;  // not a sound journal of its name: left as it is
    };
    const Case cases[] = {
        {.name = "the target's own work names",
         .bytes = [&](const std::string&) { return JournalBytes(mark).Record('F', {}).Bytes(); },
         .removed = {own}},
        {.name = "a folder that climbs out",
         .bytes =
             [&](const std::string&) {
                 return JournalBytes(mark).Record('F', {".."}).Record('F', {}).Bytes();
             },
         .removed = {}},
        {.name = "two components in one name",
         .bytes = [&](const std::string&) { return JournalBytes(mark).Record('F', {"d/e"}).Bytes(); },
         .removed = {}},
        {.name = "a link to outside on the way",
         .bytes = [&](const std::string&) { return JournalBytes(mark).Record('F', {"link"}).Bytes(); },
         .removed = {}},
        {.name = "a file on the way",
         .bytes = [&](const std::string&) { return JournalBytes(mark).Record('F', {"plain"}).Bytes(); },
         .removed = {}},
        {.name = "a wrong check value",
         .bytes = [&](const std::string&) { return JournalBytes(mark).Record('F', {}, true).Bytes(); },
         .removed = {}},
        {.name = "another mark in the header",
         .bytes = [&](const std::string&) { return JournalBytes("ZZZZZZ").Record('F', {}).Bytes(); },
         .removed = {},
         .journalKept = true},
        // A run killed between making its journal and writing the header:
        // the file goes, or every later run would keep it.
        {.name = "an incomplete header",
         .bytes = [&](const std::string&) { return JournalBytes(mark).Bytes().substr(0, 10); },
         .removed = {}},
        {.name = "an empty file", .bytes = [&](const std::string&) { return std::string(); },
         .removed = {}},
        {.name = "a short file that is not the start of a header",
         .bytes = [&](const std::string&) { return std::string("not a journal"); },
         .removed = {},
         .journalKept = true},
        {.name = "an unknown kind of record",
         .bytes = [&](const std::string&) { return JournalBytes(mark).Record('X', {}).Bytes(); },
         .removed = {}},
        {.name = "an old item put back where its name is free",
         .bytes =
             [&](const std::string&) {
                 return JournalBytes(mark).Record('A', {"d", "old~" + mark + "00", "old"}).Bytes();
             },
         .removed = {"d/old~" + mark + "00"},
         .contents = {{"d/old", "the old item"}}},
        {.name = "an old item whose name was taken again",
         .bytes =
             [&](const std::string&) {
                 return JournalBytes(mark).Record('A', {"d", "new~" + mark + "00", "new"}).Bytes();
             },
         .removed = {"d/new~" + mark + "00"},
         .contents = {{"d/new", "the new item"}}},
        {.name = "an aside name that is not the run's",
         .bytes =
             [&](const std::string&) {
                 return JournalBytes(mark).Record('A', {"d", "old~ZZZZZZ00", "old"}).Bytes();
             },
         .removed = {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmptyTarget();
        fs::remove_all(sibling_);
        fs::create_directories(sibling_);
        WriteFile(sibling_ + "/victim~" + mark + "00", "outside");
        fs::create_directories(target_ + "/d");
        WriteFile(target_ + "/" + own, "the run's");
        WriteFile(target_ + "/y~ZZZZZZ00", "another run's");
        WriteFile(target_ + "/plain", "a file");
        WriteFile(target_ + "/d/old~" + mark + "00", "the old item");
        WriteFile(target_ + "/d/old~ZZZZZZ00", "another old item");
        WriteFile(target_ + "/d/new~" + mark + "00", "the old new");
        WriteFile(target_ + "/d/new", "the new item");
        fs::create_symlink(sibling_, target_ + "/link");
        const std::string journal = target_ + "/.qva-restore-" + mark;
        WriteFile(journal, c.bytes(journal));
        // Names that could be journals but are not: a link to one, a folder.
        fs::create_symlink(journal, target_ + "/.qva-restore-LINKED");
        fs::create_directories(target_ + "/.qva-restore-FOLDER");
        const std::string outside = Describe(sibling_);
        std::vector<std::string> before = TempNames(target_);

        posix_dir target(target_);
        EXPECT_EQ(Archive::RemoveLeftovers(&target), c.removed.size());
        EXPECT_EQ(Describe(sibling_), outside);
        std::vector<std::string> expected;
        for (const std::string& name : before) {
            const bool gone = std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end();
            // A journal that was read goes with the run it names.
            const bool read = name == ".qva-restore-" + mark && !c.journalKept;
            if (!gone && !read) {
                expected.push_back(name);
            }
        }
        std::vector<std::string> after = TempNames(target_);
        std::sort(after.begin(), after.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(after, expected);
        for (const auto& [path, contents] : c.contents) {
            EXPECT_EQ(ReadFile(target_ + "/" + path), contents) << path;
        }
    }
}

}  // namespace
