/*
 * Checks that a failed QVA_ASSERT ends the process with its condition's text, and a passing one
 * evaluates once.
 */
#include "common/assert.h"

#include <gtest/gtest.h>

TEST(AssertDeathTest, FailedCheckStopsWithItsText) {
    int refs = 0;
    EXPECT_DEATH(QVA_ASSERT(refs > 0), "Assertion `refs > 0' failed");
}

TEST(AssertTest, PassingCheckEvaluatesItsConditionOnceAndGoesOn) {
    int evaluated = 0;
    QVA_ASSERT(++evaluated > 0);
    EXPECT_EQ(evaluated, 1);
}
