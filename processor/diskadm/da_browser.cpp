/*
 * Lists the children of an object of the disk kit's model, and saves the property interface's
 * current objects around a look-up. GetIterator reads the child ids from the model, makes a holder
 * for each and gives the list to ChildIterator, which then walks that list without asking the
 * model again. CurrentSection works apart from this, pushing records when it begins and popping
 * them when it ends.
 */
#include "processor/diskadm/da_browser.h"

#include <vector>

#include "platform/diskkit/kit_model.h"
#include "processor/diskadm/disk_objects.h"

namespace DaProcessor {

namespace {

void Push(da_property property) {
    DaSetProperty(DAP_PUSH, property);
}

// Walks a list of objects made when the iterator was.
class ChildIterator final : public Processor::InterfaceIterator {
  public:
    explicit ChildIterator(std::vector<Processor::AutoRef<Processor::Interface>> children)
        : children_(std::move(children)) {}

    void prev() override {
        // One past the last child is the position that is not valid. Stepping back from the first
        // child goes there, as the index is unsigned and cannot fall below 0: with three children,
        // 0 becomes 3, and the next prev gives 2.
        if (position_ != 0)
            --position_;
        else
            position_ = children_.size();
    }
    void next() override {
        if (position_ < children_.size())
            ++position_;
    }
    bool valid() const override { return position_ < children_.size(); }
    Processor::ResultRef<Processor::Interface> Current() const override {
        return valid() ? Processor::ResultRef<Processor::Interface>(children_[position_]) : nullptr;
    }

  private:
    std::vector<Processor::AutoRef<Processor::Interface>> children_;
    std::size_t position_ = 0;
};

}  // namespace

std::unique_ptr<Processor::InterfaceIterator> DaBrowser::GetIterator(
    const Processor::Interface* context) {
    std::vector<Processor::AutoRef<Processor::Interface>> children;
    const auto add = [&children](Processor::ResultRef<Holder> holder) {
        // A child for which no holder was made is left out, so Current gives no null while the
        // iterator is valid.
        if (holder != nullptr)
            children.emplace_back(static_cast<Holder*>(holder));
    };
    if (const Processor::AutoRef<Computer> computer =
            Processor::interface_cast<Computer>(context)) {
        if (const auto info = diskkit::Model().GetComputer(computer->GetId())) {
            for (const std::uint32_t disk : info->disks)
                add(CreateDiskHolder(disk));
        }
    } else if (const Processor::AutoRef<Disk> disk = Processor::interface_cast<Disk>(context)) {
        if (const auto info = diskkit::Model().GetDisk(disk->GetId())) {
            for (const std::uint32_t partition : info->partitions)
                add(CreatePartitionHolder(partition));
        }
    }
    // For a context of another kind, or one the model does not know, the list is empty: the caller
    // gets an iterator that is not valid, rather than null.
    return std::make_unique<ChildIterator>(std::move(children));
}

CurrentSection::CurrentSection() {
    // The mark has to be pushed first. The destructor pops back to it and so need not know whether
    // the archive's record was pushed as well.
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
