// The process's priority as five classes over its nice value.
#pragma once

namespace Processor {

enum Priority : int {
    PriorityNone = 0,  // the nice value lies in none of the classes' ranges
    PriorityLowest = 1,
    PriorityLow = 2,
    PriorityNormal = 3,
    PriorityHigh = 4,
    PriorityHighest = 5,
};

// The class whose range holds the process's nice value:
// 12..19 lowest, 4..11 low, -4..3 normal, -12..-5 high, -19..-11 highest.
Priority GetProcessPriority();
// Sets the process's nice value to the class's value (15, 7, 0, -10, -15; 0
// for a value outside 1 to 5). False when the system refused (a lower nice
// value needs privilege); the process then keeps its nice value.
bool ChangeProcessPriority(Priority priority);

namespace Detail {
Priority PriorityOfNice(int nice) noexcept;
int NiceOfPriority(Priority priority) noexcept;
}  // namespace Detail

}  // namespace Processor
