// The readers of one item's data, over a data area written by the archive's
// own writers from real files: a stored file read at random and to its end,
// items restored from their streams (a split one too), and records that are
// not what the tree says.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "archive/data_area/async_writer.h"
#include "archive/format/item_tree.h"
#include "archive/format/utility.h"
#include "archive/item_data/chunk_writers.h"
#include "archive/item_data/file_desc.h"
#include "archive/item_data/item_readers.h"
#include "archive/restore/restore_params.h"
#include "file/backup_file.h"
#include "file/identifier.h"
#include "file/restore_file.h"
#include "file/unix/posix_dir.h"
#include "tests/archive/support/archive_test_support.h"
#include "tests/archive/support/restore_support.h"
#include "tests/file/memory_file.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace restore_test;
using Archive::ComplexOffset;
using Archive::Header::Item;

// Files backed up one after the other into a data area in memory, each item
// of the tree pointing at its record.
class StoredItems : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs without its folders
        // or its writer.
        ASSERT_FALSE(scratch_.Path().empty());
        source_ = scratch_.Path() + "/source";
        target_ = scratch_.Path() + "/target";
        std::filesystem::create_directories(source_ + "/folder");
        std::filesystem::create_directories(target_);
        big_ = archive_test::TestBytes(300000, 7);
        WriteFile(source_ + "/big", big_);
        WriteFile(source_ + "/next", "the next item's bytes");
        WriteFile(source_ + "/empty", "");
        writer_ = Archive::CreateAsyncStream(&archive_, 6);
        ASSERT_NE(writer_, nullptr);
    }

    // Backs name up as the next item (split: in parts).
    Item* Store(const char16_t* name, file_type type, bool split = false) {
        auto item = std::make_unique<Item>(name, name, 0, 0, ComplexOffset(), type, 0,
                                           split ? Item::SPLITTED : Item::NEW, 0, 0);
        Item* stored = tree_.InsertItem(std::move(item));
        // CreateChunk gets the address of this element, and its value is read only in Finish,
        // after the flush. Growing a deque at its end keeps references to older elements valid,
        // which a vector would not promise.
        positions_.emplace_back();
        {
            // The inner scope destroys the record's writer before BackupFile starts on the data
            // that follows the record.
            std::unique_ptr<Archive::FileWriter> record;
            EXPECT_EQ(
                writer_->CreateChunk(record, Archive::CHUNK_FILE_DESC, &positions_.back()).Code(),
                0u);
            EXPECT_EQ(Archive::FileDesc(*stored, 0).Save(record.get()).Code(), 0u);
        }
        posix_dir dir(source_);
        std::unique_ptr<i_dir::iterator> entry(dir.GetIterator(name));
        EXPECT_NE(entry, nullptr);
        stored->SetSizeOnDisk(entry->Size());
        std::unique_ptr<file_identifier> id(entry->GetIdentifier());
        std::unique_ptr<file_backup_writer> sink;
        // The flag alone picks the sink, not the size of the file. Only the splitter is given the
        // item, and the parts are found as its children afterwards.
        if (split) {
            sink = std::make_unique<Archive::BackupDataSplitter>(writer_.get(), stored, 0);
        } else {
            sink = std::make_unique<Archive::DataWriter>(writer_.get());
        }
        backup_file_params params;
        params.writer = sink.get();
        EXPECT_EQ(BackupFile(&dir, id.get(), params).Code(), 0u);
        // The tree owns the item; the caller gets a borrowed pointer.
        return stored;
    }
    // Must run after the last Store and before anything is read: until then the items hold default
    // offsets, and cache_ and factory_ are null. The end mark and the flush need the writer, so it
    // is dropped only after them.
    void Finish() {
        ASSERT_EQ(Archive::Utility::MarkEndOfData(*writer_).Code(), 0u);
        ASSERT_EQ(writer_->Flush().Code(), 0u);
        writer_.reset();
        // Pairs items with positions by order alone, so the third Store gets the third position.
        // Parts below a split item are not visited, since Store adds one position per call.
        auto position = positions_.begin();
        for (auto& item : tree_.GetItems()) {
            item->SetOffset(*position++);
        }
        cache_ = std::make_unique<Archive::CachedFile>(&archive_);
        factory_ = Archive::CreateReadersFactory(*cache_, true);
    }
    Item& At(std::size_t index) { return *tree_.GetItems()[index]; }

    // Restores item into the target under name through its stream.
    Common::Error Restore(const Item& item, const char16_t* name) {
        std::unique_ptr<Archive::ItemStream> stream;
        const Common::Error error = Archive::ItemStream::Open(*factory_, item, &stream);
        // A missing stream ends the restore with the error from Open; otherwise the result is that
        // of RestoreFile.
        if (stream == nullptr) {
            return error;
        }
        posix_dir into(target_);
        return RestoreFile(&into, name, Archive::RestoreParams(stream->Stream(), nullptr, 0));
    }

    test::TempDir scratch_;
    std::string source_;
    std::string target_;
    std::string big_;
    // Members are destroyed in reverse order, so the factory goes before the cache it was made
    // from, and the cache and the writer go before this file, whose address they were given.
    file_test::memory_file archive_;
    std::unique_ptr<Archive::Writer> writer_;
    std::deque<ComplexOffset> positions_;
    Archive::Header::Slot tree_;
    std::unique_ptr<Archive::CachedFile> cache_;
    std::unique_ptr<Archive::ReadersFactory> factory_;
};

TEST_F(StoredItems, AStoredFileReadsAtRandomAndEndsWithItsOwnBytes) {
    // The order matters: a read past the end of "big" would run into "next", and At(2) below must
    // be the empty file.
    Store(u"big", FILE_TYPE_REGULAR);
    Store(u"next", FILE_TYPE_REGULAR);
    Store(u"empty", FILE_TYPE_REGULAR);
    Finish();
    Common::Error error;
    std::unique_ptr<ri_file> empty = Archive::OpenFileStream(archive_, At(2), true, error);
    ASSERT_NE(empty, nullptr) << error.Code();
    EXPECT_EQ(empty->Size(), 0);
    std::unique_ptr<ri_file> file = Archive::OpenFileStream(archive_, At(0), true, error);
    ASSERT_NE(file, nullptr) << error.Code();
    EXPECT_EQ(file->Size(), static_cast<file_off_t>(big_.size()));

    // The seed is fixed, so each run visits the same 40 positions.
    std::mt19937 random(3);
    std::string buffer(5000, '\0');
    for (int i = 0; i < 40; ++i) {
        // The remainder lies between 0 and 299999, so at least one byte is left to read at each
        // position.
        const std::size_t at = random() % big_.size();
        ASSERT_EQ(file->Seek(static_cast<file_off_t>(at)), static_cast<file_off_t>(at));
        unsigned got = 0;
        file->Read(buffer.data(), static_cast<unsigned>(buffer.size()), got);
        ASSERT_TRUE(file->Good());
        // Near the end a read comes up short: at 298000 only 2000 of the 5000 bytes remain. That
        // is not an error, so Good must still hold.
        ASSERT_EQ(got, std::min(buffer.size(), big_.size() - at));
        ASSERT_EQ(buffer.substr(0, got), big_.substr(at, got)) << "at " << at;
    }
    // From the start to the end: exactly the file, never the next item.
    file->Seek(0);
    std::string all;
    unsigned got = 0;
    // Sixty full blocks of 5000 make up the 300000 bytes, and one more read that yields 0 ends the
    // loop. A failed stream ends it too.
    do {
        file->Read(buffer.data(), static_cast<unsigned>(buffer.size()), got);
        all.append(buffer.data(), got);
    } while (got != 0 && file->Good());
    EXPECT_EQ(all.size(), big_.size());
    EXPECT_TRUE(all == big_);
}

TEST_F(StoredItems, ItemsComeBackFromTheirStreamsAndStopBeforeTheNextItem) {
    Store(u"big", FILE_TYPE_REGULAR);
    Store(u"empty", FILE_TYPE_REGULAR);
    Store(u"next", FILE_TYPE_REGULAR);
    Store(u"folder", FILE_TYPE_DIRECTORY);
    Finish();
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Restore(At(i), At(i).GetName().c_str()).Code(), 0u);
    }
    EXPECT_TRUE(ReadFile(target_ + "/big") == big_);
    EXPECT_EQ(ReadFile(target_ + "/empty"), "");
    EXPECT_EQ(ReadFile(target_ + "/next"), "the next item's bytes");
    EXPECT_TRUE(std::filesystem::is_directory(target_ + "/folder"));

    // The plain reader hands out the stream's kinds only.
    std::unique_ptr<Archive::ItemStream> stream;
    ASSERT_EQ(Archive::ItemStream::Open(*factory_, At(0), &stream).Code(), 0u);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Desc().GetFileName(), u"big");
    char kind = 0;
    int chunks = 0;
    // Each chunk is destroyed at the end of its pass, before the next one is asked for; a null
    // chunk ends the loop.
    while (std::unique_ptr<i_file> chunk{stream->Stream()->NextChunk(kind)}) {
        // The cast gives a value from 0 to 255 whether or not char is signed.
        EXPECT_LE(static_cast<unsigned char>(kind), 99u);
        ++chunks;
    }
    // Without this check a stream with no chunks at all would pass the loop above.
    EXPECT_GT(chunks, 0);
    // A retry starts the item over.
    ASSERT_EQ(stream->Rewind().Code(), 0u);
    // The loop above has used the stream up, so this restore is complete only if Rewind went back
    // to the first chunk. The new name keeps the result apart from the earlier copy.
    posix_dir into(target_);
    EXPECT_EQ(
        RestoreFile(&into, u"again", Archive::RestoreParams(stream->Stream(), nullptr, 0)).Code(),
        0u);
    EXPECT_TRUE(ReadFile(target_ + "/again") == big_);
}

TEST_F(StoredItems, ASplitFileIsJoinedFromItsParts) {
    Item* split = Store(u"big", FILE_TYPE_REGULAR, true);
    Store(u"next", FILE_TYPE_REGULAR);
    Finish();
    // Two full parts hold 262144 bytes and leave 37856 for a third.
    ASSERT_GE(split->GetItems().size(), 3u);  // 300000 bytes in parts of 0x20000
    ASSERT_EQ(Restore(*split, u"joined").Code(), 0u);
    EXPECT_TRUE(ReadFile(target_ + "/joined") == big_);
    // Its attributes are the file's, not those of a part.
    struct stat source {};
    // The whole st_mode is compared, so the file type bits must match as well as the permissions.
    ASSERT_EQ(::lstat((source_ + "/big").c_str(), &source), 0);
    EXPECT_EQ(Archive::ExtractFileAttributes(archive_, *split, true)->unix_mode, source.st_mode);
}

TEST_F(StoredItems, DataThatIsNotWhatTheTreeSaysIsCorrupted) {
    Store(u"big", FILE_TYPE_REGULAR);
    Store(u"folder", FILE_TYPE_DIRECTORY);
    Finish();
    // The tree says split, the record says plain.
    Item splitClaim(u"big", u"big", 0, 0, At(0).GetOffset(), FILE_TYPE_REGULAR, 0, Item::SPLITTED,
                    0, 0);
    // Positioned past the record: the first chunk is not one.
    Item offRecord(
        u"big", u"big", 0, 0,
        ComplexOffset(At(0).GetOffset().ZStreamOffset, At(0).GetOffset().UnpackedOffset + 1),
        FILE_TYPE_REGULAR, 0, Item::NEW, 0, 0);
    // Both items are built outside the tree but use offsets taken from At(0), so they are read
    // from the same intact archive and only their own claims are wrong.
    const struct {
        const char* name;
        const Item* item;
    } cases[] = {{"split in the tree only", &splitClaim}, {"not at a record", &offRecord}};
    for (const auto& c : cases) {
        std::unique_ptr<Archive::ItemStream> stream;
        const Common::Error error = Archive::ItemStream::Open(*factory_, *c.item, &stream);
        EXPECT_EQ(stream, nullptr) << c.name;
        EXPECT_EQ(error.Code(), FILE_CORRUPTED) << c.name;
    }
    // A folder has no bytes to read; an unreadable item has default attributes.
    Common::Error error;
    // The folder's record is intact; asking it for a byte stream is what yields the error.
    EXPECT_EQ(Archive::OpenFileStream(archive_, At(1), true, error), nullptr);
    EXPECT_EQ(error.Code(), FILE_CORRUPTED);
    EXPECT_EQ(Archive::ExtractFileAttributes(archive_, offRecord, true)->owner_id, 0xFFFFFFFFu);
    // The same call on a good record must not give the default, which shows that the check above
    // does not pass merely because defaults are always returned.
    auto stored = Archive::ExtractFileAttributes(archive_, At(0), true);
    EXPECT_NE(stored->unix_mode, 0xFFFFFFFFu);
}

}  // namespace
