/*
 * Gathers the partitions under a holder and shows those that get a letter as drives.
 * MountPartitions has GetPartitionList walk the browser's tree into a list, and PartMounter turns
 * that list into handlers in its constructor, before the root can be asked for. A handler keeps
 * its own reference to its partition, so the list may go once the mounter is built.
 */
#include "processor/diskadm/part_mounter.h"

#include <vector>

#include "da_api/mount_fs.h"
#include "processor/diskadm/da_browser.h"
#include "processor/diskadm/mount_manager.h"

namespace DaProcessor {

namespace {

// The drive of one partition: its file system, mounted on first open.
class PartHandler final : public MountManager::DriveHandler {
  public:
    explicit PartHandler(Partition* partition) : partition_(partition) {}

    rio_dir* OpenDir(const file_char_t* path) override {
        if (root_ == nullptr)
            root_.reset(MountAnyFileSystem.Mount(partition_->GetId(), false));
        if (root_ == nullptr || root_->Bad())
            return nullptr;
        // An empty path means the drive's root, which the mounted directory is asked for as ".".
        return root_->OpenDir(path[0] == 0 ? u"." : path);
    }
    file_type DriveType() const override { return FILE_TYPE_FIXED; }
    std::uint32_t GetPartitionID() const override { return partition_->GetId(); }

  private:
    const Processor::AutoRef<Partition> partition_;
    std::unique_ptr<rio_dir> root_;
};

class PartMounter final : public Mounter, public MountManager {
  public:
    explicit PartMounter(const std::list<Processor::AutoRef<Partition>>& partitions) {
        std::vector<Partition*> waiting;
        for (const Processor::AutoRef<Partition>& partition : partitions) {
            // Clearing bit 0x20 turns 'd' into 'D' and leaves 0 at 0, which GoodLetter refuses.
            const char letter = static_cast<char>(partition->GetLetter() & ~0x20);
            if (GoodLetter(letter) && GetHandler(letter) == nullptr)
                SetHandler(letter, std::make_unique<PartHandler>(partition));
            else
                waiting.push_back(partition);
        }
        // Runs after all own letters are placed, so none is taken from a partition later in the
        // list. Partitions reporting D, none and D get D, C and E.
        auto next = waiting.begin();
        for (char letter = 'C'; next != waiting.end() && GoodLetter(letter); ++letter) {
            if (GetHandler(letter) == nullptr)
                SetHandler(letter, std::make_unique<PartHandler>(*next++));
        }
    }
    // Deletes the handlers under the tree lock, which the base destructor does not take.
    ~PartMounter() override { Shutdown(); }

    // Qualified, because a plain GetRoot() would call this override again.
    rio_dir* GetRoot() override { return MountManager::GetRoot(); }
};

}  // namespace

unsigned GetPartitionList(Holder* holder, std::list<Processor::AutoRef<Partition>>& out) {
    // Each level of the recursion has its own section, so listing a disk puts the current objects
    // back before the outer iteration moves on.
    const CurrentSection section;
    holder->MakeCurrent();
    const Processor::AutoRef<DaBrowser> browser(new DaBrowser);
    const std::unique_ptr<Processor::InterfaceIterator> children =
        browser->GetIterator(static_cast<Processor::Interface*>(holder));
    unsigned count = 0;
    for (; children != nullptr && children->valid(); children->next()) {
        const Processor::AutoRef<Processor::Interface> child = children->Current();
        if (const Processor::AutoRef<Disk> disk = Processor::interface_cast<Disk>(child)) {
            count += GetPartitionList(disk, out);
        } else if (const Processor::AutoRef<Partition> partition =
                       Processor::interface_cast<Partition>(child)) {
            out.push_back(partition);
            ++count;
        }
    }
    return count;
}

std::unique_ptr<Mounter> MountPartitions(Holder* holder) {
    std::list<Processor::AutoRef<Partition>> partitions;
    if (holder == nullptr || GetPartitionList(holder, partitions) == 0)
        return nullptr;
    return std::make_unique<PartMounter>(partitions);
}

}  // namespace DaProcessor
