/*
 * Checks the units and rounding of dates, and the size and storage of binary blocks.
 */
#include <gtest/gtest.h>

#include "processor/gc/autoref.h"
#include "processor/utils/binary.h"
#include "processor/utils/date.h"

TEST(DateTest, SecondsAndTruncation) {
    // A long counts seconds and a double milliseconds, so 1L is held as 1000.0.
    EXPECT_EQ(static_cast<double>(Processor::Date(1L)), 1000.0);
    EXPECT_EQ(Processor::Date(-1500.0).GetUTime(), -1);  // toward zero, not floor
    EXPECT_EQ(Processor::Date(2999.9).GetUTime(), 2);
}

TEST(BinaryTest, FixedSizeCountedBlock) {
    Processor::AutoRef<Processor::Binary> empty(new Processor::Binary(0));
    // A zero-length block has no storage, so its pointer must not be dereferenced.
    EXPECT_EQ(empty->Data(), nullptr);
    EXPECT_EQ(empty->Length(), 0UL);

    Processor::AutoRef<Processor::Binary> block(new Processor::Binary(16));
    ASSERT_NE(block->Data(), nullptr);
    EXPECT_EQ(block->Length(), 16UL);
    static_cast<unsigned char*>(block->Data())[15] = 0xAB;
}
