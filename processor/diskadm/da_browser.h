// Browsing the disk kit's model: an item of the model as the operations
// framework lists it, and the guard that gives the property interface's
// current objects back after a look-up moved them.
#pragma once

#include "da_api/da_property.h"
#include "processor/utils/browser.h"

namespace DaProcessor {

class BrowserItem : public Processor::BrowserItem {
    PROCESSOR_INTERFACE(BrowserItem, IfaceId::BrowserItem, Processor::BrowserItem)
};

// Saves the current objects of the property interface (computer, point in
// time of an image archive, disk, partition and the sort order with which the
// kit walks them) on the section stack when it begins, and restores them all
// when it ends, whatever the code inside selected. Sections nest: an inner
// one restores down to its own mark only.
//
// For its whole life it holds the engine-wide property lock, so the
// selections inside it are not disturbed by other threads and the stack
// records are its own; keep it to the extent of one look-up.
class CurrentSection {
  public:
    CurrentSection();
    ~CurrentSection();
    CurrentSection(const CurrentSection&) = delete;
    CurrentSection& operator=(const CurrentSection&) = delete;

  private:
    PropertyLock lock_;
};

}  // namespace DaProcessor
