#include "processor/diskadm/da_browser.h"

namespace DaProcessor {

namespace {

void Push(da_property property) {
    DaSetProperty(DAP_PUSH, property);
}

}  // namespace

CurrentSection::CurrentSection() {
    Push(DAP_STACK_MARK);
    if (DaGetProperty(DAP_COMPUTER_ARCHIVE) != 0)
        Push(DAP_ARCHIVE_PIT_CUR);
    for (const da_property property : {DAP_COMPUTER, DAP_CUR_DISK, DAP_SORT_DISK, DAP_HOLDER,
                                       DAP_ORIGINAL, DAP_SORT_NUMBERS, DAP_SORT_LETTERS}) {
        Push(property);
    }
}

CurrentSection::~CurrentSection() {
    DaSetProperty(DAP_POP, DAP_STACK_MARK);
}

}  // namespace DaProcessor
