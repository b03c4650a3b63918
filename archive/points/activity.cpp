/*
 * Stores the cancel flag atomically, so repeated calls change nothing further.
 */
#include "archive/points/activity.h"

namespace Archive {

Operation::~Operation() = default;

void Activity::Cancel() {
    canceled_.store(true);
}

}  // namespace Archive
