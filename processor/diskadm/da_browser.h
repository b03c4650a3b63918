// An item of the disk model as the operations framework lists it.
#pragma once

#include "processor/utils/browser.h"

namespace DaProcessor {

class BrowserItem : public Processor::BrowserItem {
    PROCESSOR_INTERFACE(BrowserItem, IfaceId::BrowserItem, Processor::BrowserItem)
};

}  // namespace DaProcessor
