#include "common/assert.h"

#include <gtest/gtest.h>

TEST(AssertDeathTest, FailedCheckStopsWithItsText) {
    int refs = 0;
    EXPECT_DEATH(QVA_ASSERT(refs > 0), "Assertion `refs > 0' failed");
}

TEST(AssertTest, PassingCheckDoesNothing) {
    int refs = 1;
    QVA_ASSERT(refs > 0);
    SUCCEED();
}
