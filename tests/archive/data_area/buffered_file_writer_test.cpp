// The ordered file writer: buffers reach the file whole and in the order they
// were made however they are filled, plain blocks keep their place, every
// registered position gets its buffer's offset, and the first failed write
// stops the writing and comes back from Flush.
#include <gtest/gtest.h>

#include "archive/data_area/buffered_file_writer.h"
#include "tests/archive/support/archive_test_support.h"

namespace {

using Archive::ComplexOffset;

void Put(Archive::FileWriter& writer, const std::string& bytes) {
    writer.Write(writer.CreateRawDataCopy(bytes.data(), static_cast<unsigned>(bytes.size())));
}

TEST(BufferedFileWriter, BuffersKeepTheOrderTheyWereMadeIn) {
    file_test::memory_file file(std::string("head"));
    file.Seek(4);
    Archive::BufferedFileWriter writer(file, 1 << 20);
    auto first = writer.CreateChunk();
    auto second = writer.CreateChunk();
    auto empty = writer.CreateChunk();
    ComplexOffset a(100, 1), b(100, 2), c(100, 3);
    writer.GetOffsets(first.get()).push_back(&a);
    writer.GetOffsets(second.get()).push_back(&b);
    writer.GetOffsets(empty.get()).push_back(&c);

    Put(*second, "B1");  // filled before the first: still written after it
    Put(*writer.GetRawTarget(), "r");
    Put(*first, "A1");
    Put(*second, "B2");
    Put(*first, "A2");
    EXPECT_EQ(first->Close().Code(), 0u);
    second.reset();  // closes it
    empty.reset();
    ASSERT_EQ(writer.Flush().Code(), 0u);

    EXPECT_EQ(file.Bytes(), "headA1A2B1B2r");
    EXPECT_EQ(writer.GetTotalWriteCount(), 9);
    EXPECT_EQ(writer.GetRawTarget()->GetWriteCount(), 9);
    EXPECT_EQ(a, ComplexOffset(100, 1));
    EXPECT_EQ(b, ComplexOffset(104, 2));
    EXPECT_EQ(c, ComplexOffset(108, 3));  // written after both, with nothing in it
    EXPECT_EQ(first->GetWriteCount(), 4);
}

TEST(BufferedFileWriter, TheFirstFailedWriteStopsTheWriting) {
    file_test::memory_file file(std::string(), 5);  // room for 5 bytes
    Archive::BufferedFileWriter writer(file, 1 << 20);
    auto first = writer.CreateChunk();
    Put(*first, "abc");
    Put(*first, "defg");  // only two fit: the file reports a full disk
    Put(*first, "h");
    first.reset();
    auto second = writer.CreateChunk();
    Put(*second, "i");
    second.reset();
    EXPECT_EQ(writer.Flush().Code(), static_cast<unsigned>(FILE_DISK_FULL));
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(writer.Flush().Code(), static_cast<unsigned>(FILE_DISK_FULL));
    EXPECT_EQ(writer.GetTotalWriteCount(), 3);
    // Nothing was written after the failure, and the file keeps its error.
    EXPECT_EQ(file.Bytes(), "abcde");
    EXPECT_EQ(file.GetError().Code(), static_cast<unsigned>(FILE_DISK_FULL));
}

}  // namespace
