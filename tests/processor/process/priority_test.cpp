/*
 * Checks the conversion between nice values and priority classes in both directions as plain
 * functions, then applies a class to a real process. The first test changes nothing. The second
 * changes the process it runs in, so its work happens in a forked child that passes its verdict
 * back through the exit status.
 */
#include "processor/process/priority.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using Processor::Priority;

TEST(ProcessPriorityTest, NiceValuesMapToClassesAndBack) {
    struct Case {
        int nice;
        Priority priority;
    };
    // Each class is probed at the two ends of its band, so a boundary off by one fails: 11 is
    // still low while 12 is lowest. Both -20 and 20 lie outside the bands and give PriorityNone.
    for (const Case& c :
         {Case{19, Processor::PriorityLowest}, Case{12, Processor::PriorityLowest},
          Case{11, Processor::PriorityLow}, Case{4, Processor::PriorityLow},
          Case{3, Processor::PriorityNormal}, Case{-4, Processor::PriorityNormal},
          Case{-5, Processor::PriorityHigh}, Case{-12, Processor::PriorityHigh},
          Case{-13, Processor::PriorityHighest}, Case{-19, Processor::PriorityHighest},
          Case{-20, Processor::PriorityNone}, Case{20, Processor::PriorityNone}}) {
        EXPECT_EQ(Processor::Detail::PriorityOfNice(c.nice), c.priority) << "nice " << c.nice;
    }
    // Indexed by class number. Classes 0 and 6 give nice 0, which converts back to PriorityNormal,
    // so only 1 to 5 can make the round trip below.
    const int expected[] = {0, 15, 7, 0, -10, -15, 0};
    for (int priority = 0; priority <= 6; ++priority) {
        const int nice = Processor::Detail::NiceOfPriority(static_cast<Priority>(priority));
        EXPECT_EQ(nice, expected[priority]) << "class " << priority;
        if (priority >= 1 && priority <= 5) {
            EXPECT_EQ(Processor::Detail::PriorityOfNice(nice), priority);
        }
    }
}

TEST(ProcessPriorityTest, ChangingTheClassSetsTheNiceValue) {
    // In a child, so that this process keeps its own priority.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const bool changed = Processor::ChangeProcessPriority(Processor::PriorityLowest);
        // _exit ends the child without running the exit handlers or flushing the output buffers it
        // inherited from the test process. nice(0) adds nothing and returns the current value,
        // here 15.
        _exit(changed && Processor::GetProcessPriority() == Processor::PriorityLowest &&
                      nice(0) == 15
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
