// Browsing the disk kit's model: an item of the model as the operations
// framework lists it, the kit's browser, and the guard that gives the
// property interface's current objects back after a look-up moved them.
#pragma once

#include "da_api/da_property.h"
#include "processor/utils/browser.h"

namespace DaProcessor {

class BrowserItem : public Processor::BrowserItem {
    PROCESSOR_INTERFACE(BrowserItem, IfaceId::BrowserItem, Processor::BrowserItem)
};

// The disk kit's browser over its model: the children of a computer are its
// disks, in the computer's order, and those of a disk its partitions, in
// the disk's order (processor/diskadm/disk_objects.h). Other objects have
// no children.
class DaBrowser : public virtual Processor::Browser {
    PROCESSOR_IMPLEMENTS(Processor::Browser)

  public:
    // A new iterator over the children of `context` (a Holder of the model).
    std::unique_ptr<Processor::InterfaceIterator> GetIterator(
        const Processor::Interface* context) override;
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
